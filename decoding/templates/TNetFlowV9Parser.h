// The NetFlow V9 packet decoder: reads the 20-byte header, works out the exporter's base time
// and indexes the flowsets of one received datagram in datagram order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "decoding/TBigEndianReader.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TV9DataFlowSplitter.h"
#include "decoding/templates/TV9Flowset.h"

namespace tallowmere {

class TNetFlowV9Parser {
  public:
    static constexpr int MaxFlowsets = 16384;
    static constexpr std::size_t HeaderSize = 20;

    // buffer is the receive buffer (unchanged while the parser is used), dataSize the bytes
    // received, templates the receiver's list (fed by ProcessFlowsets).
    TNetFlowV9Parser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                     TNetFlowV9TemplateList& templates);

    std::uint16_t Version() const { return FDatagram.U16(0); }
    // The header's source ID: the exporter's domain, which scopes its template IDs.
    std::uint32_t SourceId() const { return FDatagram.U32(16); }
    // Flowsets found (not the header's count field).
    int Count() const { return static_cast<int>(FFlowsetOffsets.size()); }
    // Flowset idx, or nothing when idx is out of range.
    std::optional<TV9Flowset> GetFlowset(int idx) const;
    // Unix seconds at which the exporter's uptime was 0.
    std::uint32_t baseTime() const { return FBaseTime; }
    // The header's sysUptime: milliseconds since the exporter booted.
    std::uint32_t SysUptime() const { return FDatagram.U32(4); }

    // Handles the flowsets in datagram order, as a receiver does: template and options
    // template flowsets update the template list (under the header's source ID); each data
    // flowset with a known template of that source ID is handed to onData with a splitter over
    // its records; each data flowset of a template not (yet) known goes to onUnknown, when
    // given, and is skipped otherwise.
    using TDataHandler =
        std::function<void(const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& records)>;
    using TUnknownHandler = std::function<void(const TV9Flowset& flowset)>;
    // The same handlers for all of a datagram's flowsets, and OnTemplates after each template
    // or options template flowset has been stored.
    struct THandlers {
        TDataHandler OnData;
        TUnknownHandler OnUnknown;
        std::function<void()> OnTemplates;
    };
    void ProcessFlowsets(const TDataHandler& onData) { ProcessFlowsets(THandlers{onData, {}, {}}); }
    void ProcessFlowsets(const THandlers& handlers);

  private:
    void IndexFlowsets();

    const TBigEndianReader FDatagram;
    TNetFlowV9TemplateList& FTemplates;
    std::uint32_t FBaseTime = 0;
    std::vector<std::uint32_t> FFlowsetOffsets;
};

}  // namespace tallowmere
