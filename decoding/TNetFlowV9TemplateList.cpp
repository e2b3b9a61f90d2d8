#include "decoding/TNetFlowV9TemplateList.h"

#include <algorithm>

namespace tallowmere {

void TNetFlowV9TemplateList::AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl) {
    if (!newTpl) return;
    const auto same = std::find_if(FTemplates.begin(), FTemplates.end(), [&](const auto& t) {
        return t->TemplateId() == newTpl->TemplateId();
    });
    if (same != FTemplates.end()) FTemplates.erase(same);
    FTemplates.push_back(std::move(newTpl));
}

const TNetFlowV9Template* TNetFlowV9TemplateList::GetTemplate(std::uint16_t id) const {
    for (const auto& t : FTemplates)
        if (t->TemplateId() == id) return t.get();
    return nullptr;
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
    return FTemplates[static_cast<std::size_t>(idx)].get();
}

}  // namespace tallowmere
