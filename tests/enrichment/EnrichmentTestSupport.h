// What the enrichment tests share: a folder of their own, files written into it, waiting.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere::test {

class TTempFolder {
  public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tm-enrich-XXXXXX").string();
        FPath = mkdtemp(pattern.data());
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

inline void WriteFile(const std::string& path, const std::string& text) {
    // Written beside and renamed, as an operator's tools replace a file.
    const std::string part = path + ".part";
    std::ofstream(part, std::ios::binary) << text;
    std::filesystem::rename(part, path);
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The lines a stage logs.
struct TLogLines {
    std::mutex Mtx;
    std::vector<std::string> Lines;
    std::function<void(int, const std::string&)> Sink() {
        return [this](int, const std::string& line) {
            std::lock_guard lock(Mtx);
            Lines.push_back(line);
        };
    }
    bool Has(const std::string& part) {
        std::lock_guard lock(Mtx);
        for (const std::string& l : Lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace tallowmere::test
