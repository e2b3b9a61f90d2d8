// The V9 and IPFIX templates of every UDP source, kept in a state file in the application's
// folder so that a restart does not forget them: read once when the collector starts, changed by
// the receiver threads as templates arrive, are withdrawn or are dropped, and written anew
// (atomically: a temporary file, flushed and renamed over the old one) by a thread of its own at
// most every SaveInterval, and once more when it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "decoding/templates/TTemplateKeeping.h"
#include "decoding/templates/TemplateState.h"

namespace tallowmere {

class TLogger;

// The clock of the templates' receive times: seconds since 1970 now, and such a time as the log
// shows it.
std::int64_t UnixNow();
std::string WhenText(std::int64_t unixSeconds);

class TTemplateStore final : public TTemplateKeeping {
  public:
    static constexpr const char* FileName = "NetFlow.templates";
    static constexpr std::chrono::seconds SaveInterval{5};
    static constexpr std::chrono::hours DefaultMaxAge{24};
    // A file written this much later than now is from the future (a clock set back, or not
    // ours): its ages cannot be told, and it is ignored.
    static constexpr std::chrono::minutes FutureSlack{5};

    // Reads <folder>/NetFlow.templates: a file that is damaged, of another format version or from
    // the future is reported and ignored; templates received more than maxAge ago are not
    // loaded. The saving thread starts at once.
    TTemplateStore(const std::string& folder, TLogger* logger,
                   std::chrono::seconds maxAge = DefaultMaxAge);
    // Stop.
    ~TTemplateStore();
    TTemplateStore(const TTemplateStore&) = delete;
    TTemplateStore& operator=(const TTemplateStore&) = delete;

    // Writes what changed and ends the thread. Safe to call more than once.
    void Stop();

    // Templates and options templates kept, of every source (system init and export times aside).
    std::size_t Count() const;
    // The templates kept for source, oldest first.
    std::vector<TStoredTemplate> TemplatesOf(const std::string& source) const override;
    // Stores t in place of any with its source, version, domain and ID. A template received again
    // unchanged only moves its time, and makes the file due only once that has moved by
    // RefreshAfter.
    void Put(TStoredTemplate t) override;
    // Forgets one template of a source, or all of one version.
    void Remove(const std::string& source, std::uint8_t version, std::uint32_t domain,
                std::uint16_t templateId) override;
    void RemoveAll(const std::string& source, std::uint8_t version) override;
    void RemoveInitTime(const std::string& source, std::uint8_t version,
                        std::uint32_t domain) override;
    std::int64_t Now() const override { return UnixNow(); }

    // The key a source's templates are kept under: its address and port.
    static std::string SourceKey(const std::string& address, int port);

    const std::string& Path() const { return FPath; }

  private:
    // Source, version, kind (0 for templates and options templates, which share IDs), domain, ID.
    using TKey = std::tuple<std::string, std::uint8_t, std::uint8_t, std::uint32_t, std::uint16_t>;
    static TKey KeyOf(const TStoredTemplate& t);

    void Load(std::chrono::seconds maxAge);
    void Run();
    bool Save();

    const std::string FPath;
    TLogger* const FLogger;

    mutable std::mutex FMtx;
    std::condition_variable FWake;
    std::map<TKey, TStoredTemplate> FTemplates;
    bool FDirty = false;
    bool FStopping = false;
    bool FSaveFailed = false;  // the last save failed and was reported
    std::thread FThread;
};

}  // namespace tallowmere
