// The fixed-width line of a row: each value padded with blanks or cut to its field's width in
// bytes, never inside a UTF-8 character; control characters written as blanks; values beyond
// the header are dropped.
#pragma once

#include <cstddef>
#include <vector>

#include "config/ConfigTypes.h"
#include "output/files/TLineFormat.h"

namespace tallowmere {

class TFixedLineFormat final : public TLineFormat {
  public:
    explicit TFixedLineFormat(const THeaderList& headers);

    void Append(TLineBuffer& out, const TRow& row) const override;
    const TLineStyle& Style() const override { return FStyle; }

  private:
    // The header's field widths, negative ones as 0, and their sum.
    TLineStyle FStyle;
};

}  // namespace tallowmere
