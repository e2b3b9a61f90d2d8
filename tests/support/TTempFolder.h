// A fresh folder for one test (or one benchmark run), removed with everything in it at the end.
// Header-only, for the tests and the benchmarks alike.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tallowmere::test {

class TTempFolder {
  public:
    // A folder named Prefix and six random characters, in Parent (the system's temporary folder
    // unless named).
    explicit TTempFolder(
        const std::string& Prefix = "tallowmere-test-",
        const std::filesystem::path& Parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (Parent / (Prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + " failed");
        FPath = pattern;
        FText = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    const std::string& Str() const { return FText; }
    // The folder's name with a slash at its end, as output prefixes take it.
    std::string Prefix() const { return FText + "/"; }
    // The path of Name in the folder, as text; folder / "name" says the same.
    std::string File(const std::string& Name) const { return FText + "/" + Name; }
    std::string operator/(const std::string& Name) const { return File(Name); }

  private:
    std::filesystem::path FPath;
    std::string FText;
};

}  // namespace tallowmere::test
