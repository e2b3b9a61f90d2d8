#include "reception/TTemplateStore.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "files/FileIo.h"
#include "files/WholeFile.h"
#include "logging/LocalTimestamp.h"
#include "logging/TLogger.h"

namespace tallowmere {

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string WhenText(std::int64_t unixSeconds) {
    return FormatLocalTimestamp(
        std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
}

namespace {

// A state file holds a few hundred bytes per template; one far larger is not ours.
constexpr std::size_t MaxFileSize = 64 * 1024 * 1024;

}  // namespace

TTemplateStore::TTemplateStore(const std::string& folder, TLogger* logger,
                               std::chrono::seconds maxAge)
    : FPath((std::filesystem::path(folder) / FileName).string()), FLogger(logger) {
    Load(maxAge);
    FThread = std::thread([this] { Run(); });
}

TTemplateStore::~TTemplateStore() {
    Stop();
}

std::string TTemplateStore::SourceKey(const std::string& address, int port) {
    return address + " " + std::to_string(port);
}

TTemplateStore::TKey TTemplateStore::KeyOf(const TStoredTemplate& t) {
    return {t.Source, t.Version, static_cast<std::uint8_t>(t.IsTemplate() ? 0 : t.Kind), t.Domain,
            t.TemplateId()};
}

void TTemplateStore::Load(std::chrono::seconds maxAge) {
    const auto report = [this](int severity, const std::string& msg) {
        if (FLogger) FLogger->Log(severity, msg);
    };
    std::string bytes;
    if (!ReadWholeFile(FPath, bytes, MaxFileSize)) {
        if (errno != ENOENT)
            report(lsWarning, "The template state file \"" + FPath + "\" cannot be read (" +
                                  ErrnoText(errno) + "); no templates are loaded");
        return;
    }
    const TTemplateStateRead read =
        DecodeTemplateState({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const std::string ignored =
        "; it is ignored, and the templates are learned again from the "
        "exporters";
    if (!read.Ok) {
        report(lsWarning, "The template state file \"" + FPath +
                              "\" is not loaded: " + read.Problem + ignored);
        return;
    }
    const std::int64_t now = UnixNow();
    if (read.Written > now + std::chrono::seconds(FutureSlack).count()) {
        report(lsWarning, "The template state file \"" + FPath + "\" was written at " +
                              WhenText(read.Written) +
                              ", later than now: the clock was set back or the file is not this "
                              "collector's" +
                              ignored);
        return;
    }
    std::size_t old = 0;
    std::set<std::string> sources;
    for (const TStoredTemplate& t : read.Templates) {
        if (t.Received < now - maxAge.count()) {
            ++old;
            continue;
        }
        sources.insert(t.Source);
        FTemplates.insert_or_assign(KeyOf(t), t);
    }
    std::string text = "Read " + std::to_string(FTemplates.size()) + " templates of " +
                       std::to_string(sources.size()) + " sources from \"" + FPath + "\"";
    if (old > 0)
        text += "; " + std::to_string(old) + " received more than " +
                std::to_string(std::chrono::duration_cast<std::chrono::hours>(maxAge).count()) +
                " hours ago are not loaded";
    report(lsInfo, text);
    FDirty = old > 0;
}

std::size_t TTemplateStore::Count() const {
    std::lock_guard lock(FMtx);
    return static_cast<std::size_t>(
        std::count_if(FTemplates.begin(), FTemplates.end(),
                      [](const auto& entry) { return entry.second.IsTemplate(); }));
}

std::vector<TStoredTemplate> TTemplateStore::TemplatesOf(const std::string& source) const {
    std::vector<TStoredTemplate> out;
    {
        std::lock_guard lock(FMtx);
        for (auto it = FTemplates.lower_bound(TKey{source, 0, 0, 0, 0});
             it != FTemplates.end() && std::get<0>(it->first) == source; ++it)
            out.push_back(it->second);
    }
    std::stable_sort(
        out.begin(), out.end(),
        [](const TStoredTemplate& a, const TStoredTemplate& b) { return a.Received < b.Received; });
    return out;
}

void TTemplateStore::Put(TStoredTemplate t) {
    std::lock_guard lock(FMtx);
    auto [it, added] = FTemplates.try_emplace(KeyOf(t), t);
    if (!added) {
        TStoredTemplate& stored = it->second;
        const bool same = stored.Kind == t.Kind && stored.Record == t.Record;
        if (same && t.Received - stored.Received < RefreshAfter.count()) return;
        stored = std::move(t);
    }
    FDirty = true;
}

void TTemplateStore::Remove(const std::string& source, std::uint8_t version, std::uint32_t domain,
                            std::uint16_t templateId) {
    std::lock_guard lock(FMtx);
    if (FTemplates.erase(TKey{source, version, 0, domain, templateId}) > 0) FDirty = true;
}

void TTemplateStore::RemoveInitTime(const std::string& source, std::uint8_t version,
                                    std::uint32_t domain) {
    std::lock_guard lock(FMtx);
    if (FTemplates.erase(TKey{source, version, TStoredTemplate::skSystemInitTime, domain, 0}) > 0)
        FDirty = true;
}

void TTemplateStore::RemoveAll(const std::string& source, std::uint8_t version) {
    std::lock_guard lock(FMtx);
    for (auto it = FTemplates.begin(); it != FTemplates.end();) {
        if (std::get<0>(it->first) == source && std::get<1>(it->first) == version) {
            it = FTemplates.erase(it);
            FDirty = true;
        } else {
            ++it;
        }
    }
}

void TTemplateStore::Stop() {
    {
        std::lock_guard lock(FMtx);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TTemplateStore::Run() {
    pthread_setname_np(pthread_self(), "tm-templates");  // shown by top and debuggers
    std::unique_lock lock(FMtx);
    for (;;) {
        FWake.wait_for(lock, SaveInterval, [this] { return FStopping; });
        const bool stopping = FStopping;
        if (FDirty) {
            lock.unlock();
            Save();
            lock.lock();
        }
        if (stopping) return;
    }
}

bool TTemplateStore::Save() {
    std::vector<TStoredTemplate> templates;
    {
        std::lock_guard lock(FMtx);
        templates.reserve(FTemplates.size());
        for (const auto& [key, t] : FTemplates) templates.push_back(t);
        FDirty = false;
    }
    const bool ok = ReplaceFile(FPath, EncodeTemplateState(templates, UnixNow()));
    const int error = errno;
    std::lock_guard lock(FMtx);
    if (!ok) {
        FDirty = true;  // tried again at the next pass
        if (!FSaveFailed && FLogger)
            FLogger->Log(lsError, "Could not write the template state file \"" + FPath +
                                      "\": " + ErrnoText(error));
        FSaveFailed = true;
    } else if (FSaveFailed) {
        FSaveFailed = false;
        if (FLogger)
            FLogger->Log(lsInfo, "The template state file \"" + FPath + "\" is written again");
    }
    return ok;
}

}  // namespace tallowmere
