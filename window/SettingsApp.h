// The interactive program: the settings window with its dialogs, until the window closes.
#pragma once

namespace tallowmere {

// True when the window toolkit can be expected to open a display: QT_QPA_PLATFORM names a
// platform that needs none, or the X server of DISPLAY or the Wayland compositor of
// WAYLAND_DISPLAY accepts a connection. Checked before the toolkit starts, which would end the
// process with its own message where none can be opened.
bool DisplayAvailable();

// Runs the window application; returns its exit code.
int RunSettingsWindow(int argc, char** argv);

}  // namespace tallowmere
