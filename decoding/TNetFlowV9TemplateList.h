// The V9 templates learned from one source, keyed by template ID alone. Owned by the receiver
// thread of that source and changed by it only; the threads decoding its data flowsets share
// the templates they decode with, so that a template replaced meanwhile stays whole for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "decoding/TBigEndianReader.h"
#include "decoding/TNetFlowV9Template.h"

namespace tallowmere {

class TNetFlowV9TemplateList {
  public:
    // Takes newTpl over; a stored template with the same ID is freed and newTpl goes to the end.
    void AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl);
    // The stored template with that ID, or null. Valid until that ID is replaced or cleared.
    const TNetFlowV9Template* GetTemplate(std::uint16_t id) const;
    // The same template, kept alive for as long as the caller holds it.
    std::shared_ptr<const TNetFlowV9Template> ShareTemplate(std::uint16_t id) const;
    // Parses every record of a template flowset (opt false) or options template flowset (opt
    // true) and stores each. flowset holds the whole flowset, its 4-byte header included, cut
    // to its length and the bytes received. A refused record ends the walk; the records before
    // it stay stored. Returns how many were stored.
    int AddFlowset(const TBigEndianReader& flowset, bool opt);

    int Count() const { return static_cast<int>(FTemplates.size()); }
    // Template idx in list order (oldest first), or null when out of range. Walks the list:
    // for inspection, not for the path every datagram takes.
    const TNetFlowV9Template* Templates(int idx) const;
    // The fields of all stored templates plus one per template: what the list costs in memory.
    std::size_t FieldCount() const { return FFieldCount; }
    // A number given to each stored template when it is added, never given twice by this list
    // (not even after Clear): tells a template apart from an earlier one of the same ID. 0 for
    // an ID without a template.
    std::uint64_t Serial(std::uint16_t id) const;
    void Clear();

  private:
    struct TEntry {
        std::shared_ptr<const TNetFlowV9Template> Template;
        std::uint64_t Serial;
    };
    using TOrder = std::list<TEntry>;

    // Stored in list order, and found by ID through the index: a source announcing thousands of
    // template IDs costs constant time per template record, not a walk over all stored ones.
    TOrder FTemplates;
    std::unordered_map<std::uint16_t, TOrder::iterator> FById;
    std::size_t FFieldCount = 0;
    std::uint64_t FLastSerial = 0;
};

}  // namespace tallowmere
