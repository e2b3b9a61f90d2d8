// Whether a person's start can open the settings window: a display server that answers.
#pragma once

namespace tallowmere {

// True when the window toolkit can be expected to open a display: QT_QPA_PLATFORM names a
// platform that needs none, or the X server of DISPLAY or the Wayland compositor of
// WAYLAND_DISPLAY accepts a connection. Checked before the toolkit starts, which would end the
// process with its own message where none can be opened.
bool DisplayAvailable();

}  // namespace tallowmere
