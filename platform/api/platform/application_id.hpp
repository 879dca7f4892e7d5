#pragma once
// The agent's one name towards the operating system: the single-instance application id, the data and
// log folders, the credential schema and the autostart entry.
#include <string_view>

namespace pendulite {

inline constexpr std::string_view kApplicationId = "com.brightmaplelabs.pendulite";

}  // namespace pendulite
