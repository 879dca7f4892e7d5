#pragma once
// The agent's data is one user's working day: its folder is the owner's alone (0700), its database
// and journal too (0600). Errors are texts naming the path.
#include <expected>
#include <filesystem>
#include <string>

namespace pendulite {

// Creates the folder 0700 (its missing ancestors as usual). An existing folder is left as it is.
[[nodiscard]] std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// Takes group and other access away from a folder the agent made, when it is a real folder of this
// user (never through a symbolic link, never someone else's).
void tighten_folder(const std::filesystem::path& folder);

// Creates an empty file 0600 unless one exists; an existing regular file of this user loses group and
// other access. SQLite gives a database's journal the mode of the database file.
[[nodiscard]] std::expected<void, std::string> create_private_file(const std::filesystem::path& file);

}  // namespace pendulite
