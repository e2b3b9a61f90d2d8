/*
 * Splits an IPFIX message into its sets and works through them in two steps. The constructor
 * checks the lengths and notes where each whole set starts; ProcessSets then feeds template sets
 * to the template list and uses that list to split data sets into records. The list belongs to the
 * receiver, so a data set can use a template that came in an earlier message. What cannot be read
 * leaves a text in FProblems.
 */
#include "decoding/templates/TIpfixParser.h"

#include <algorithm>

namespace tallowmere {

namespace {

// The information element of the exporter's system init time, in milliseconds since 1970.
constexpr std::uint16_t SystemInitTimeMilliseconds = 160;

}  // namespace

TIpfixParser::TIpfixParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                           TNetFlowV9TemplateList& templates)
    : FMessage(buffer, dataSize), FTemplates(templates) {
    IndexSets();
}

void TIpfixParser::IndexSets() {
    const std::size_t received = FMessage.Size();
    if (received < HeaderSize) {
        FProblems.push_back("A message of " + std::to_string(received) +
                            " bytes is shorter than the 16-byte IPFIX header; it is dropped");
        return;
    }
    const std::size_t length = MessageLength();
    if (length < HeaderSize) {
        FProblems.push_back("The message length " + std::to_string(length) +
                            " is shorter than the IPFIX header; the message is dropped");
        return;
    }
    if (length > received) {
        FProblems.push_back("The message length " + std::to_string(length) + " exceeds the " +
                            std::to_string(received) +
                            " bytes received; only the sets received whole are read");
    }
    // Bytes after the stated length are not part of the message: with 100 received and a length of
    // 80, sets are sought up to offset 80 only.
    FMessage = FMessage.Part(0, length);
    const std::size_t end = FMessage.Size();
    std::size_t position = HeaderSize;
    while (position < end && FSetOffsets.size() < MaxSets) {
        const std::string where = " at offset " + std::to_string(position);
        if (position + 4 > end) {
            FProblems.push_back("The " + std::to_string(end - position) + " bytes" + where +
                                " are too few for a set header; they are dropped");
            return;
        }
        const std::size_t setLength = FMessage.U16(position + 2);
        // The length counts the set's own 4-byte header. A smaller one gives no usable start for
        // the next set, and 0 would keep the loop at the same position.
        if (setLength < 4) {
            FProblems.push_back("The set" + where + " has a length of " +
                                std::to_string(setLength) +
                                ", shorter than its header; the rest of the message is dropped");
            return;
        }
        // A set at offset 16 with length 60 needs 76 bytes; if the message ends at 60, the set is
        // left out, while those indexed before it stay readable.
        if (position + setLength > end) {
            FProblems.push_back("Set " + std::to_string(FMessage.U16(position)) + where +
                                " with a length of " + std::to_string(setLength) +
                                " runs past the end of the message at " + std::to_string(end) +
                                "; it is dropped");
            return;
        }
        FSetOffsets.push_back(static_cast<std::uint32_t>(position));
        position += setLength;
    }
}

std::optional<TV9Flowset> TIpfixParser::GetSet(int idx) const {
    if (idx < 0 || idx >= Count()) return std::nullopt;
    return TV9Flowset::At(FMessage, FSetOffsets[static_cast<std::size_t>(idx)]);
}

// Message order matters: a template set takes effect for the data sets after it, while a data set
// that precedes its first template goes to OnUnknown.
void TIpfixParser::ProcessSets(const TNetFlowV9Parser::THandlers& handlers) {
    const std::uint32_t domain = ObservationDomain();
    for (int k = 0; k < Count(); ++k) {
        const TV9Flowset set = *GetSet(k);
        if (set.FlowsetID == TemplateSetId || set.FlowsetID == OptionsTemplateSetId) {
            FTemplates.AddIpfixSet(set.Bytes, set.FlowsetID == OptionsTemplateSetId, domain,
                                   FProblems);
            if (handlers.OnTemplates) handlers.OnTemplates();
        } else if (set.IsData()) {
            // Sets 0, 1 and 4 to 255 are reserved: skipped, as V9 skips its unused IDs.
            const TNetFlowV9Template* tpl = FTemplates.GetTemplate(set.FlowsetID, domain);
            if (tpl == nullptr) {
                if (handlers.OnUnknown) handlers.OnUnknown(set);
                continue;
            }
            // The init time is looked up before this set's own records are searched for one, so a
            // newly learned time applies from the next data set on.
            const TV9DataFlowSplitter records(set, *tpl, ExportTime(),
                                              FTemplates.SystemInitTime(domain));
            if (!records.Problem().empty()) FProblems.push_back(records.Problem());
            if (tpl->IsOptions()) LearnSystemInitTime(FTemplates, domain, *tpl, records);
            if (handlers.OnData) handlers.OnData(*tpl, records);
        }
    }
}

void TIpfixParser::LearnSystemInitTime(TNetFlowV9TemplateList& templates, std::uint32_t domain,
                                       const TNetFlowV9Template& tpl,
                                       const TV9DataFlowSplitter& records) {
    // Without this, the index of the last record below would be -1.
    if (records.Count() == 0) return;
    const auto& fields = tpl.Fields();
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // Element numbers are unique only within an enterprise, so 160 has this meaning only with
        // enterprise 0.
        if (fields[k].FieldType != SystemInitTimeMilliseconds || fields[k].Enterprise != 0)
            continue;
        // The last record is the latest in message order, so its value wins over those before it.
        const TBigEndianReader value = records.FieldBytes(records.Count() - 1, static_cast<int>(k));
        // The value must fit 64 bits; an empty or longer field leaves the domain's earlier init
        // time in place.
        if (value.Size() == 0 || value.Size() > 8) return;
        templates.SetSystemInitTime(domain, value.UInt(0, value.Size()));
        return;
    }
}

}  // namespace tallowmere
