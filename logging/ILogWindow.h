// The logger's only view of a window that shows log lines as they are made.
#pragma once

#include <string>

namespace tallowmere {

// Implemented by the settings window. PostLogText is called on the thread that logs, so it must
// only hand the text over to the window's own thread (a queued call) and return at once.
struct ILogWindow {
    virtual ~ILogWindow() = default;
    virtual void PostLogText(const std::string& text) = 0;
};

}  // namespace tallowmere
