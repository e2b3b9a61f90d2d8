// The V9 templates learned from one source, keyed by template ID alone. Owned by the receiver
// thread of that source and used by it only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding/TBigEndianReader.h"
#include "decoding/TNetFlowV9Template.h"

namespace tallowmere {

class TNetFlowV9TemplateList {
  public:
    // Takes newTpl over; a stored template with the same ID is freed and newTpl goes to the end.
    void AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl);
    // The stored template with that ID, or null. Valid until that ID is replaced or cleared.
    const TNetFlowV9Template* GetTemplate(std::uint16_t id) const;
    // Parses every record of a template flowset (opt false) or options template flowset (opt
    // true) and stores each. flowset holds the whole flowset, its 4-byte header included, cut
    // to its length and the bytes received. A refused record ends the walk; the records before
    // it stay stored. Returns how many were stored.
    int AddFlowset(const TBigEndianReader& flowset, bool opt);

    int Count() const { return static_cast<int>(FTemplates.size()); }
    // Template idx in list order, or null when out of range.
    const TNetFlowV9Template* Templates(int idx) const;
    void Clear() { FTemplates.clear(); }

  private:
    std::vector<std::unique_ptr<TNetFlowV9Template>> FTemplates;
};

}  // namespace tallowmere
