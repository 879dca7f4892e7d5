#pragma once
// Crash-safe replacement writes "<name>.<pid>-<n>.tmp" beside the file first; a save cut short by a
// crash or a kill leaves it behind (the token file's holds key material). Only one agent runs at a
// time, so at start-up every such file of ours is stale.
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace pendulite {

// Removes "<name>.<digits>-<digits>.tmp" in the folder for each of the names; nothing else.
// Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::initializer_list<std::string_view> names);

}  // namespace pendulite
