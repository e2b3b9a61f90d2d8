// What a template reader keeps in the template store for its source: the source's key, and when
// each template or system init time last went there, so that one received again unchanged goes
// again only after TTemplateKeeping::RefreshAfter. Without a store, or before the source's key
// is known, nothing is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoding/templates/TNetFlowV9Template.h"
#include "decoding/templates/TTemplateKeeping.h"

namespace tallowmere {

class TKeptTemplates {
  public:
    // version: 9 or 10, the templates' version.
    TKeptTemplates(std::uint16_t version, TTemplateKeeping* store)
        : FVersion(static_cast<std::uint8_t>(version)), FStore(store) {}

    // The templates and init times of the version kept for the source (stateKey) from the run
    // before; from then on they are kept under that key.
    std::vector<TStoredTemplate> Load(const std::string& stateKey);
    // A template stored under key (domain and ID); same: it came again unchanged.
    void Keep(std::uint64_t key, const TNetFlowV9Template& tpl, bool same);
    void KeepInitTime(std::uint32_t domain, std::uint64_t initTimeMs);
    // IPFIX: the export time of a message of the domain, kept once every RefreshAfter.
    void KeepExportTime(std::uint32_t domain, std::uint32_t exportTime);
    void Forget(std::uint32_t domain, std::uint16_t templateId);
    // Every template of the version, after the exporter's list was dropped.
    void ForgetAll();
    void ForgetInitTime(std::uint32_t domain);
    // The store's clock (Unix seconds); 0 without a store.
    std::int64_t Now() const { return FStore != nullptr ? FStore->Now() : 0; }

  private:
    bool Keeps() const { return FStore != nullptr && !FStateKey.empty(); }
    // True when what is stored under slot should go to the store again: it is new, changed, or
    // last went there RefreshAfter ago.
    bool Due(std::uint64_t slot, std::uint64_t value, bool same);
    void Put(TStoredTemplate::TKind kind, std::uint32_t domain, std::vector<std::uint8_t> record);

    const std::uint8_t FVersion;
    TTemplateKeeping* const FStore;
    std::string FStateKey;  // empty until Load
    struct TSent {
        std::chrono::steady_clock::time_point When;
        std::uint64_t Value = 0;
    };
    // By template key, or by domain with bit 62 for an init time.
    std::unordered_map<std::uint64_t, TSent> FSent;
};

}  // namespace tallowmere
