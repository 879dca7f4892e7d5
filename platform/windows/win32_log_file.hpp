#pragma once
// A Windows GUI program has no standard error, so the agent's goes to "pendulite.log" in its log folder.
// The file is moved aside at start once it has grown past 1 MiB, keeping three older generations
// ("pendulite.1.log" the newest of them).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace pendulite {

inline constexpr std::uintmax_t kLogRotateBytes = 1024 * 1024;
inline constexpr int kLogGenerations = 3;

// The log's name for a generation: 0 is the current file.
[[nodiscard]] std::filesystem::path log_file_path(const std::filesystem::path& folder, int generation = 0);

// Shifts the generations by one when the current file is over the limit, dropping the oldest.
[[nodiscard]] std::expected<void, std::string> rotate_log_files(const std::filesystem::path& folder);

// Creates the folder, rotates, and points standard error (the C runtime's stream, its descriptor 2 and
// the process's standard handle) at the end of the current file. Each write lands at the end of the
// file in one piece, whoever else appends to it; the stream's lock keeps the lines of two threads apart.
// (mingw-w64's printf family hands an unbuffered stream one character at a time; fputs and fwrite
// write a line at once.)
[[nodiscard]] std::expected<void, std::string> redirect_standard_error_to_log(const std::filesystem::path& folder);

}  // namespace pendulite
