// The V9 or IPFIX templates learned from one source (IPFIX uses V9's template machinery, so the
// V9 names serve both), keyed by the exporter's domain (the V9
// header's source ID, the IPFIX observation domain) and the template ID: one exporter's line
// cards may give one template ID to different layouts. Owned by the receiver thread of that
// source and changed by it only; the threads decoding its data flowsets share the templates
// they decode with, so that a template replaced meanwhile stays whole for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decoding/TBigEndianReader.h"
#include "decoding/templates/TNetFlowV9Template.h"

namespace tallowmere {

// What changed in a template list, in the order it happened.
struct TTemplateChange {
    enum TKind {
        tcAdded,         // Key was stored, new or anew (Same: with the record it replaced)
        tcWithdrawn,     // Key was withdrawn (whether it was known or not)
        tcWithdrawnAll,  // every template of domain Key >> 16 of its kind was withdrawn
        tcInitTime,      // the system init time of domain Key >> 16 was set
        tcCleared,       // every template was forgotten
    };
    TKind Kind = tcAdded;
    std::uint64_t Key = 0;
    bool Same = false;
};

class TNetFlowV9TemplateList {
  public:
    // Takes newTpl over; a stored template with the same domain and ID is freed and newTpl goes
    // to the end.
    void AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl, std::uint32_t domain = 0);
    // The stored template with that ID, or null. Valid until that ID is replaced or cleared.
    const TNetFlowV9Template* GetTemplate(std::uint16_t id, std::uint32_t domain = 0) const;
    // The same template, kept alive for as long as the caller holds it.
    std::shared_ptr<const TNetFlowV9Template> ShareTemplate(std::uint16_t id,
                                                            std::uint32_t domain = 0) const;
    // Parses every record of a V9 template flowset (opt false) or options template flowset (opt
    // true) and stores each. flowset holds the whole flowset, its 4-byte header included, cut
    // to its length and the bytes received. A refused record ends the walk; the records before
    // it stay stored. Returns how many were stored.
    int AddFlowset(const TBigEndianReader& flowset, bool opt, std::uint32_t domain = 0);
    // The same for an IPFIX template set (opt false) or options template set (opt true), with
    // its withdrawals. What cannot be read is added to problems.
    int AddIpfixSet(const TBigEndianReader& set, bool opt, std::uint32_t domain,
                    std::vector<std::string>& problems);
    // Forgets one template, or every template (opt false) or options template (opt true) of a
    // domain.
    void Withdraw(std::uint16_t id, std::uint32_t domain);
    void WithdrawAll(std::uint32_t domain, bool opt);

    // IPFIX: when the exporter's system of a domain started, in milliseconds since 1970, as its
    // options data said last; what its uptimes count from.
    void SetSystemInitTime(std::uint32_t domain, std::uint64_t milliseconds);
    std::optional<std::uint64_t> SystemInitTime(std::uint32_t domain) const;
    // Forgets it (an exporter that restarted since), noting no change.
    void ForgetSystemInitTime(std::uint32_t domain);

    int Count() const { return static_cast<int>(FTemplates.size()); }
    // Template idx in list order (oldest first), or null when out of range. Walks the list:
    // for inspection, not for the path every datagram takes.
    const TNetFlowV9Template* Templates(int idx) const;
    // The fields of all stored templates plus one per template: what the list costs in memory.
    std::size_t FieldCount() const { return FFieldCount; }
    // A number given to each stored template when it is added, never given twice by this list
    // (not even after Clear): tells a template apart from an earlier one of the same ID. 0 for
    // an ID without a template.
    std::uint64_t Serial(std::uint16_t id, std::uint32_t domain = 0) const;
    void Clear();

    // From now on, every change is noted until taken (off by default: nobody takes them).
    void RecordChanges() { FRecording = true; }
    bool HasChanges() const { return !FChanges.empty(); }
    std::vector<TTemplateChange> TakeChanges() { return std::exchange(FChanges, {}); }

    // Domain and template ID in one number.
    static std::uint64_t Key(std::uint16_t id, std::uint32_t domain) {
        return std::uint64_t{domain} << 16 | id;
    }

  private:
    struct TEntry {
        std::shared_ptr<const TNetFlowV9Template> Template;
        std::uint64_t Serial;
        std::uint64_t Key;
    };
    using TOrder = std::list<TEntry>;

    void Erase(TOrder::iterator entry);
    void Note(TTemplateChange::TKind kind, std::uint64_t key, bool same = false);

    // Stored in list order, and found by key through the index: a source announcing thousands of
    // template IDs costs constant time per template record, not a walk over all stored ones.
    TOrder FTemplates;
    std::unordered_map<std::uint64_t, TOrder::iterator> FById;
    std::unordered_map<std::uint32_t, std::uint64_t> FSystemInit;
    std::size_t FFieldCount = 0;
    std::uint64_t FLastSerial = 0;
    bool FRecording = false;
    std::vector<TTemplateChange> FChanges;
};

}  // namespace tallowmere
