/*
 * Passes templates and time values on to a store, under the source key given to Load, and holds
 * back repeats. Each Keep method first asks Due, which looks up the slot in FSent and stamps it
 * when the value should go; Put then fills in the source, version and arrival time. The Forget
 * methods remove from the store, and the broader ones also drop the stamps.
 */
#include "decoding/templates/TKeptTemplates.h"

namespace tallowmere {

namespace {

// Template keys hold the domain above a 16-bit ID, so they end at bit 47. These bits lie above
// that, which lets templates and both times of one domain share FSent without colliding.
constexpr std::uint64_t InitTimeBit = std::uint64_t{1} << 62;
constexpr std::uint64_t ExportTimeBit = std::uint64_t{1} << 61;

}  // namespace

std::vector<TStoredTemplate> TKeptTemplates::Load(const std::string& stateKey) {
    if (FStore == nullptr) return {};
    FStateKey = stateKey;
    std::vector<TStoredTemplate> kept;
    // Only version 10 is told apart; all other versions count as one group.
    for (TStoredTemplate& t : FStore->TemplatesOf(stateKey))
        if ((t.Version == 10) == (FVersion == 10)) kept.push_back(std::move(t));
    return kept;
}

bool TKeptTemplates::Due(std::uint64_t slot, std::uint64_t value, bool same) {
    const auto now = std::chrono::steady_clock::now();
    TSent& sent = FSent[slot];
    // A slot just created by the lookup has a zero time and Value 0, which would match a
    // template's value of 0. The test for a zero time makes it due even if the steady clock itself
    // is still below RefreshAfter.
    if (same && sent.Value == value && sent.When != std::chrono::steady_clock::time_point{} &&
        now - sent.When < TTemplateKeeping::RefreshAfter)
        return false;
    sent = TSent{now, value};
    return true;
}

void TKeptTemplates::Put(TStoredTemplate::TKind kind, std::uint32_t domain,
                         std::vector<std::uint8_t> record) {
    TStoredTemplate t;
    t.Source = FStateKey;
    t.Version = FVersion;
    t.Kind = kind;
    t.Domain = domain;
    t.Received = FStore->Now();
    t.Record = std::move(record);
    FStore->Put(std::move(t));
}

void TKeptTemplates::Keep(std::uint64_t key, const TNetFlowV9Template& tpl, bool same) {
    // Due comes last because it stamps the slot: asked earlier, it would mark as sent a template
    // that is then not put.
    if (!Keeps() || tpl.Record().empty() || !Due(key, 0, same)) return;
    Put(tpl.IsOptions() ? TStoredTemplate::skOptionsTemplate : TStoredTemplate::skTemplate,
        static_cast<std::uint32_t>(key >> 16), tpl.Record());
}

void TKeptTemplates::KeepInitTime(std::uint32_t domain, std::uint64_t initTimeMs) {
    if (!Keeps() || !Due(InitTimeBit | domain, initTimeMs, true)) return;
    std::vector<std::uint8_t> record;
    // Highest byte first, always 8 bytes: 0x0102 becomes six zero bytes, then 01 and 02.
    for (int shift = 56; shift >= 0; shift -= 8)
        record.push_back(static_cast<std::uint8_t>((initTimeMs >> shift) & 0xFF));
    Put(TStoredTemplate::skSystemInitTime, domain, std::move(record));
}

void TKeptTemplates::KeepExportTime(std::uint32_t domain, std::uint32_t exportTime) {
    // Its value changes with every message: it goes again only once a while has passed.
    if (!Keeps() || !Due(ExportTimeBit | domain, 0, true)) return;
    std::vector<std::uint8_t> record;
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<std::uint8_t>((exportTime >> shift) & 0xFF));
    Put(TStoredTemplate::skExportTime, domain, std::move(record));
}

void TKeptTemplates::Forget(std::uint32_t domain, std::uint16_t templateId) {
    if (Keeps()) FStore->Remove(FStateKey, FVersion, domain, templateId);
}

void TKeptTemplates::ForgetInitTime(std::uint32_t domain) {
    // Without the stamp, the next init time goes to the store at once, even if its value is the
    // same.
    FSent.erase(InitTimeBit | domain);
    if (Keeps()) FStore->RemoveInitTime(FStateKey, FVersion, domain);
}

void TKeptTemplates::ForgetAll() {
    FSent.clear();
    if (Keeps()) FStore->RemoveAll(FStateKey, FVersion);
}

}  // namespace tallowmere
