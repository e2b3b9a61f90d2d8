// The CSV line of a row (RFC 4180): values joined by ","; a value holding a comma, a double quote,
// a CR or an LF is written between double quotes with each inner double quote doubled.
#pragma once

#include "output/files/TLineFormat.h"

namespace tallowmere {

class TCsvLineFormat final : public TLineFormat {
  public:
    void Append(TLineBuffer& out, const TRow& row) const override;
    const TLineStyle& Style() const override { return FStyle; }

  private:
    TLineStyle FStyle;  // CSV
};

}  // namespace tallowmere
