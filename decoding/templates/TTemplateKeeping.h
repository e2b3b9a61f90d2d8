// Where a template-based reader keeps the templates it learns across restarts, as the collector's
// template store does: by source key, version, domain and template ID.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "decoding/templates/TemplateState.h"

namespace tallowmere {

class TTemplateKeeping {
  public:
    // The same template received again goes to the store again only after this long.
    static constexpr std::chrono::seconds RefreshAfter{60};

    virtual ~TTemplateKeeping() = default;

    virtual std::vector<TStoredTemplate> TemplatesOf(const std::string& source) const = 0;
    // Keeps a template or system init time (replacing the one kept under its key).
    virtual void Put(TStoredTemplate t) = 0;
    virtual void Remove(const std::string& source, std::uint8_t version, std::uint32_t domain,
                        std::uint16_t id) = 0;
    virtual void RemoveAll(const std::string& source, std::uint8_t version) = 0;
    // Forgets the IPFIX system init time of a domain.
    virtual void RemoveInitTime(const std::string& source, std::uint8_t version,
                                std::uint32_t domain) = 0;
    // The store's clock: seconds since 1970 now.
    virtual std::int64_t Now() const = 0;
};

}  // namespace tallowmere
