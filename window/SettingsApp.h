// The interactive program: the settings window with its dialogs, until the window closes.
#pragma once

namespace tallowmere {

// Runs the window application; returns its exit code.
int RunSettingsWindow(int argc, char** argv);

}  // namespace tallowmere

// The entry point of the plugin tallowmere-window.so, which the executable looks up by this name
// (tallowmere/WindowPlugin.cpp): RunSettingsWindow.
extern "C" int TallowmereWindowMain(int argc, char** argv);
