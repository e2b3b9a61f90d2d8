// The IPFIX (NetFlow version 10, RFC 7011) message reader: the 16-byte message header and the
// sets of one received message, in message order. Templates, records and values are V9's
// machinery; what differs is only how the header and the sets are laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoding/TBigEndianReader.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "decoding/templates/TNetFlowV9TemplateList.h"
#include "decoding/templates/TV9Flowset.h"

namespace tallowmere {

class TIpfixParser {
  public:
    static constexpr std::uint16_t IpfixVersion = 10;
    static constexpr std::size_t HeaderSize = 16;
    static constexpr int MaxSets = TNetFlowV9Parser::MaxFlowsets;
    static constexpr std::uint16_t TemplateSetId = 2;
    static constexpr std::uint16_t OptionsTemplateSetId = 3;

    // buffer is the receive buffer (unchanged while the parser is used), dataSize the bytes
    // received, templates the receiver's IPFIX list (fed by ProcessSets). A message is read
    // only as far as both its length field and the bytes received reach.
    TIpfixParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                 TNetFlowV9TemplateList& templates);

    std::uint16_t Version() const { return FMessage.U16(0); }
    std::uint16_t MessageLength() const { return FMessage.U16(2); }
    std::uint32_t ExportTime() const { return FMessage.U32(4); }
    std::uint32_t SequenceNumber() const { return FMessage.U32(8); }
    // Scopes the template IDs of the exporter's observation domain.
    std::uint32_t ObservationDomain() const { return FMessage.U32(12); }

    int Count() const { return static_cast<int>(FSetOffsets.size()); }
    // Set idx, or nothing when idx is out of range.
    std::optional<TV9Flowset> GetSet(int idx) const;

    // Handles the sets in message order: template and options template sets update the
    // template list (withdrawals included); each data set with a known template of this
    // observation domain is handed to onData. Options records that give the exporter's system
    // init time set the time its uptimes count from. With handlers, data sets of a template
    // not (yet) known go to OnUnknown, and OnTemplates follows each template set.
    void ProcessSets(const TNetFlowV9Parser::TDataHandler& onData) {
        ProcessSets(TNetFlowV9Parser::THandlers{onData, {}, {}});
    }
    void ProcessSets(const TNetFlowV9Parser::THandlers& handlers);

    // Options records of tpl in records that give the exporter's system init time set it for
    // domain in templates.
    static void LearnSystemInitTime(TNetFlowV9TemplateList& templates, std::uint32_t domain,
                                    const TNetFlowV9Template& tpl,
                                    const TV9DataFlowSplitter& records);

    // What could not be read, one text each, in message order: the header, set lengths,
    // template records, records of variable length.
    const std::vector<std::string>& Problems() const { return FProblems; }

  private:
    void IndexSets();

    TBigEndianReader FMessage;  // cut to the message length when that is shorter
    TNetFlowV9TemplateList& FTemplates;
    std::vector<std::uint32_t> FSetOffsets;
    std::vector<std::string> FProblems;
};

}  // namespace tallowmere
