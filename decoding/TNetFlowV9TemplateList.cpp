#include "decoding/TNetFlowV9TemplateList.h"

#include <iterator>

namespace tallowmere {

namespace {

std::size_t CostOf(const TNetFlowV9Template& tpl) {
    return static_cast<std::size_t>(tpl.Count()) + 1;
}

}  // namespace

void TNetFlowV9TemplateList::AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl) {
    if (!newTpl) return;
    const std::uint16_t id = newTpl->TemplateId();
    const std::size_t cost = CostOf(*newTpl);
    // The index entry first: if it cannot be made, the list is as it was.
    const auto [slot, inserted] = FById.try_emplace(id, FTemplates.end());
    try {
        FTemplates.push_back(TEntry{std::move(newTpl), ++FLastSerial});
    } catch (...) {
        if (inserted) FById.erase(slot);
        throw;
    }
    if (!inserted) {
        FFieldCount -= CostOf(*slot->second->Template);
        FTemplates.erase(slot->second);
    }
    slot->second = std::prev(FTemplates.end());
    FFieldCount += cost;
}

const TNetFlowV9Template* TNetFlowV9TemplateList::GetTemplate(std::uint16_t id) const {
    const auto found = FById.find(id);
    return found != FById.end() ? found->second->Template.get() : nullptr;
}

std::shared_ptr<const TNetFlowV9Template> TNetFlowV9TemplateList::ShareTemplate(
    std::uint16_t id) const {
    const auto found = FById.find(id);
    return found != FById.end() ? found->second->Template : nullptr;
}

std::uint64_t TNetFlowV9TemplateList::Serial(std::uint16_t id) const {
    const auto found = FById.find(id);
    return found != FById.end() ? found->second->Serial : 0;
}

int TNetFlowV9TemplateList::AddFlowset(const TBigEndianReader& flowset, bool opt) {
    int stored = 0;
    // Fewer than 4 bytes left are padding.
    for (std::size_t offset = 4; offset + 4 <= flowset.Size();) {
        auto tpl = TNetFlowV9Template::Create(flowset.Part(offset, flowset.Size() - offset), opt);
        if (!tpl) break;
        offset += tpl->TemplateLength();
        AddTemplate(std::move(tpl));
        ++stored;
    }
    return stored;
}

const TNetFlowV9Template* TNetFlowV9TemplateList::Templates(int idx) const {
    if (idx < 0 || idx >= Count()) return nullptr;
    auto it = FTemplates.begin();
    std::advance(it, idx);
    return it->Template.get();
}

void TNetFlowV9TemplateList::Clear() {
    FById.clear();
    FTemplates.clear();
    FFieldCount = 0;
}

}  // namespace tallowmere
