// The display check made before the window toolkit starts: which environments count as having a
// display, with a real listening socket standing for an X server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayAvailable.h"

namespace tallowmere {
namespace {

// Listens on the abstract socket an X server of display number Number would use.
class TFakeXServer {
  public:
    explicit TFakeXServer(int Number) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(Number);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        FListening = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(FFd, 4) == 0;
    }
    ~TFakeXServer() { ::close(FFd); }
    bool Listening() const { return FListening; }

  private:
    int FFd = -1;
    bool FListening = false;
};

class DisplayAvailableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : Names) {
            const char* value = std::getenv(name);
            Saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < Saved.size(); ++i) {
            if (Saved[i])
                ::setenv(Names[i], Saved[i]->c_str(), 1);
            else
                ::unsetenv(Names[i]);
        }
    }
    static constexpr const char* Names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                            "XDG_RUNTIME_DIR"};
    std::vector<std::optional<std::string>> Saved;
};

TEST_F(DisplayAvailableTest, NeedsAPlatformWithoutServerOrAServerThatAnswers) {
    EXPECT_FALSE(DisplayAvailable());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(DisplayAvailable());

    const int number = 4000 + static_cast<int>(::getpid() % 20000);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string display = std::string(":").append(std::to_string(number));
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(DisplayAvailable());  // nobody listens there
    ::unsetenv("QT_QPA_PLATFORM");
    EXPECT_FALSE(DisplayAvailable());
    {
        TFakeXServer server(number);
        ASSERT_TRUE(server.Listening());
        EXPECT_TRUE(DisplayAvailable());
        ::setenv("DISPLAY", (display + ".0").c_str(), 1);
        EXPECT_TRUE(DisplayAvailable());
    }
    ::setenv("DISPLAY", "garbage", 1);
    EXPECT_FALSE(DisplayAvailable());
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-none", 1);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    EXPECT_FALSE(DisplayAvailable());
}

}  // namespace
}  // namespace tallowmere
