#include "decoding/templates/TNetFlowV9Parser.h"

#include "decoding/ValueFormats.h"

namespace tallowmere {

TNetFlowV9Parser::TNetFlowV9Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                                   TNetFlowV9TemplateList& templates)
    : FDatagram(buffer, dataSize), FTemplates(templates) {
    FBaseTime = BaseTime(FDatagram.U32(8), FDatagram.U32(4));
    IndexFlowsets();
}

// A length below 4 would not advance the walk (or would advance it by less than a flowset
// header): the walk ends there and keeps what it found before. A chain that runs past the
// largest datagram shows that the lengths cannot be trusted, so the datagram yields nothing.
void TNetFlowV9Parser::IndexFlowsets() {
    std::size_t position = HeaderSize;
    while (position < FDatagram.Size() && FFlowsetOffsets.size() < MaxFlowsets) {
        const std::uint16_t length = FDatagram.U16(position + 2);
        if (length < 4) break;
        FFlowsetOffsets.push_back(static_cast<std::uint32_t>(position));
        position += length;
        if (position > 65535) {
            FFlowsetOffsets.clear();
            break;
        }
    }
}

std::optional<TV9Flowset> TNetFlowV9Parser::GetFlowset(int idx) const {
    if (idx < 0 || idx >= Count()) return std::nullopt;
    return TV9Flowset::At(FDatagram, FFlowsetOffsets[static_cast<std::size_t>(idx)]);
}

void TNetFlowV9Parser::ProcessFlowsets(const THandlers& handlers) {
    for (int k = 0; k < Count(); ++k) {
        const TV9Flowset flowset = *GetFlowset(k);
        if (flowset.IsTemplates() || flowset.IsOptionsTemplates()) {
            FTemplates.AddFlowset(flowset.Bytes, flowset.IsOptionsTemplates(), SourceId());
            if (handlers.OnTemplates) handlers.OnTemplates();
        } else if (flowset.IsData()) {
            const TNetFlowV9Template* tpl = FTemplates.GetTemplate(flowset.FlowsetID, SourceId());
            if (tpl == nullptr) {
                if (handlers.OnUnknown) handlers.OnUnknown(flowset);
                continue;
            }
            const TV9DataFlowSplitter records(flowset, *tpl, FBaseTime);
            if (handlers.OnData) handlers.OnData(*tpl, records);
        }
    }
}

}  // namespace tallowmere
