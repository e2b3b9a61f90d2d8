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
    void AppendRecords(TLineBatch& lines, const TFixedLayoutParser& records, int first,
                       int count) const override;
    void AppendRecords(TLineBatch& lines, const TV9DataFlowSplitter& records, int first,
                       int count) const override;

  private:
    std::vector<std::size_t> FWidths;  // the header's field widths, negative ones as 0
    std::size_t FLineWidth = 0;        // their sum
};

}  // namespace tallowmere
