// The built-in help of the settings window, one paragraph per line.
#pragma once

namespace tallowmere {

// Lines separated by "\n"; an empty line separates the topics.
extern const char* const HelpText;

}  // namespace tallowmere
