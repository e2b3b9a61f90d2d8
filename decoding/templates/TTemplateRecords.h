// The records of one V9 data flowset or IPFIX data set, as the decoders take them: the splitter
// over the records, the template it reads (shared, so that one announced anew meanwhile stays
// whole), and the bytes of a set that waited for its template, when they are not in the
// receive buffer any more.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/TRecordSource.h"
#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TV9DataFlowSplitter.h"

namespace tallowmere {

class TTemplateRecords final : public TRecordSource {
  public:
    TTemplateRecords(std::shared_ptr<const TNetFlowV9Template> tpl,
                     const TV9DataFlowSplitter& records,
                     std::shared_ptr<const std::vector<std::uint8_t>> kept)
        : FTemplate(std::move(tpl)), FRecords(records), FKept(std::move(kept)) {}

    int Count() const override { return FRecords.Count(); }
    bool FillRow(int idx, TRow& row) const override { return FRecords.FillData(idx, row); }
    void AppendMilliseconds(int idx, TRow& row) const override {
        FRecords.AppendMilliseconds(idx, row);
    }
    bool WritesLines() const override { return FRecords.WritesWithoutRows(); }
    void Tally(TTrafficTally& tally) const override { FRecords.Tally(tally); }
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first,
                     int count) const override {
        FRecords.AppendLines(style, lines, first, count);
    }
    void AppendLines(const TLineStyle& style, TLineBatch& lines, int first, int count,
                     TLineTail& tail) const override {
        FRecords.AppendLines(style, lines, first, count, tail);
    }

  private:
    const std::shared_ptr<const TNetFlowV9Template> FTemplate;
    const TV9DataFlowSplitter FRecords;
    const std::shared_ptr<const std::vector<std::uint8_t>> FKept;
};

}  // namespace tallowmere
