/*
 * Stores the templates of one source in arrival order, with an index by domain and template ID
 * beside the list. The two Add...Set walks cut a set into records and pass each parsed template to
 * AddTemplate; withdrawals go through Erase. List, index and FFieldCount must change together, or
 * lookups would follow dead iterators and the field limit would be wrong. While recording is on,
 * changes are also noted in order, so that the owner can act on them later.
 */
#include "decoding/templates/TNetFlowV9TemplateList.h"

#include <iterator>

namespace tallowmere {

namespace {

// A template with 5 fields costs 6. The extra one makes the field limit bound the number of
// templates as well.
std::size_t CostOf(const TNetFlowV9Template& tpl) {
    return static_cast<std::size_t>(tpl.Count()) + 1;
}

}  // namespace

void TNetFlowV9TemplateList::AddTemplate(std::unique_ptr<TNetFlowV9Template> newTpl,
                                         std::uint32_t domain) {
    if (!newTpl) return;
    const std::uint64_t key = Key(newTpl->TemplateId(), domain);
    // Taken now because newTpl is moved away below.
    const std::size_t cost = CostOf(*newTpl);
    // The index entry first: if it cannot be made, the list is as it was.
    const auto [slot, inserted] = FById.try_emplace(key, FTemplates.end());
    try {
        // The serial is raised before use, so the first one is 1 and 0 stays free for "no
        // template".
        FTemplates.push_back(TEntry{std::move(newTpl), ++FLastSerial, key});
    } catch (...) {
        // A key that was there before still points to its old template, so only a slot made by
        // this call is removed.
        if (inserted) FById.erase(slot);
        throw;
    }
    bool same = false;
    if (!inserted) {
        const TNetFlowV9Template& old = *slot->second->Template;
        // Compared before the erase below, which ends the life of the old entry. Two empty records
        // never count as the same.
        same = !old.Record().empty() && old.Record() == FTemplates.back().Template->Record();
        FFieldCount -= CostOf(old);
        FTemplates.erase(slot->second);
    }
    // List iterators survive the adding and erasing of other entries, so the index can hold them.
    slot->second = std::prev(FTemplates.end());
    // Replacing a 5-field template by one of 8 fields takes off 6 and adds 9.
    FFieldCount += cost;
    Note(TTemplateChange::tcAdded, key, same);
}

void TNetFlowV9TemplateList::Note(TTemplateChange::TKind kind, std::uint64_t key, bool same) {
    if (FRecording) FChanges.push_back(TTemplateChange{kind, key, same});
}

const TNetFlowV9Template* TNetFlowV9TemplateList::GetTemplate(std::uint16_t id,
                                                              std::uint32_t domain) const {
    const auto found = FById.find(Key(id, domain));
    return found != FById.end() ? found->second->Template.get() : nullptr;
}

std::shared_ptr<const TNetFlowV9Template> TNetFlowV9TemplateList::ShareTemplate(
    std::uint16_t id, std::uint32_t domain) const {
    const auto found = FById.find(Key(id, domain));
    return found != FById.end() ? found->second->Template : nullptr;
}

std::uint64_t TNetFlowV9TemplateList::Serial(std::uint16_t id, std::uint32_t domain) const {
    const auto found = FById.find(Key(id, domain));
    return found != FById.end() ? found->second->Serial : 0;
}

int TNetFlowV9TemplateList::AddFlowset(const TBigEndianReader& flowset, bool opt,
                                       std::uint32_t domain) {
    int stored = 0;
    // Fewer than 4 bytes left are padding.
    for (std::size_t offset = 4; offset + 4 <= flowset.Size();) {
        auto tpl = TNetFlowV9Template::Create(flowset.Part(offset, flowset.Size() - offset), opt);
        if (!tpl) break;
        // Read before the move in the next statement empties tpl. With two 12-byte records in a
        // 28-byte flowset the offset goes 4, 16, 28 and the loop ends.
        offset += tpl->TemplateLength();
        AddTemplate(std::move(tpl), domain);
        ++stored;
    }
    return stored;
}

int TNetFlowV9TemplateList::AddIpfixSet(const TBigEndianReader& set, bool opt, std::uint32_t domain,
                                        std::vector<std::string>& problems) {
    int stored = 0;
    // Fewer than 4 bytes left are padding: no record is shorter.
    for (std::size_t offset = 4; offset + 4 <= set.Size();) {
        TIpfixTemplateRecord record =
            TNetFlowV9Template::CreateIpfix(set.Part(offset, set.Size() - offset), opt);
        // Advanced before the switch, so withdrawals and padding move the walk on too.
        offset += record.Length;
        switch (record.Kind) {
            case TIpfixTemplateRecord::irTemplate:
                AddTemplate(std::move(record.Template), domain);
                ++stored;
                break;
            case TIpfixTemplateRecord::irWithdrawal:
                // Withdrawals are not counted in the result, which tells stored templates only.
                Withdraw(record.TemplateId, domain);
                break;
            case TIpfixTemplateRecord::irWithdrawAll:
                WithdrawAll(domain, opt);
                break;
            case TIpfixTemplateRecord::irPadding:
                break;
            case TIpfixTemplateRecord::irRefused:
                // The records after a refused one cannot be found: its length is unknown.
                problems.push_back((opt ? "Options template set: " : "Template set: ") +
                                   record.Problem + "; the rest of the set is dropped");
                return stored;
        }
    }
    return stored;
}

// The list entry goes last, because the note, the cost and the index erase all read from it.
void TNetFlowV9TemplateList::Erase(TOrder::iterator entry) {
    Note(TTemplateChange::tcWithdrawn, entry->Key);
    FFieldCount -= CostOf(*entry->Template);
    FById.erase(entry->Key);
    FTemplates.erase(entry);
}

void TNetFlowV9TemplateList::Withdraw(std::uint16_t id, std::uint32_t domain) {
    const auto found = FById.find(Key(id, domain));
    if (found != FById.end()) {
        Erase(found->second);
    } else {
        // Noted even for an unknown ID, since data waiting for it and a stored copy must still go.
        Note(TTemplateChange::tcWithdrawn, Key(id, domain));
    }
}

void TNetFlowV9TemplateList::WithdrawAll(std::uint32_t domain, bool opt) {
    for (auto it = FTemplates.begin(); it != FTemplates.end();) {
        // Taken first, as Erase invalidates the iterator it is given.
        const auto next = std::next(it);
        if (it->Key >> 16 == domain && it->Template->IsOptions() == opt) Erase(it);
        it = next;
    }
    // Comes after the single tcWithdrawn notes from Erase. The Same field carries opt here.
    Note(TTemplateChange::tcWithdrawnAll, Key(0, domain), opt);
}

void TNetFlowV9TemplateList::SetSystemInitTime(std::uint32_t domain, std::uint64_t milliseconds) {
    // A domain costs what a field does, so that the limit on fields bounds these too.
    if (FSystemInit.insert_or_assign(domain, milliseconds).second) ++FFieldCount;
    Note(TTemplateChange::tcInitTime, Key(0, domain));
}

void TNetFlowV9TemplateList::ForgetSystemInitTime(std::uint32_t domain) {
    // Undoes the one that SetSystemInitTime added; an unknown domain changes nothing.
    if (FSystemInit.erase(domain) > 0) --FFieldCount;
}

std::optional<std::uint64_t> TNetFlowV9TemplateList::SystemInitTime(std::uint32_t domain) const {
    const auto found = FSystemInit.find(domain);
    if (found == FSystemInit.end()) return std::nullopt;
    return found->second;
}

const TNetFlowV9Template* TNetFlowV9TemplateList::Templates(int idx) const {
    if (idx < 0 || idx >= Count()) return nullptr;
    auto it = FTemplates.begin();
    std::advance(it, idx);
    return it->Template.get();
}

// FLastSerial and the changes already noted are left alone; zeroing FFieldCount covers templates
// and init times alike.
void TNetFlowV9TemplateList::Clear() {
    FById.clear();
    FTemplates.clear();
    FSystemInit.clear();
    FFieldCount = 0;
    Note(TTemplateChange::tcCleared, 0);
}

}  // namespace tallowmere
