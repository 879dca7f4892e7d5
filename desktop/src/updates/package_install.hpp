#pragma once
// Putting a verified update's executables in place so that an interruption at any moment leaves
// one whole version: the new files are written beside the old ones, a journal names them, and
// only then are they renamed over the old ones; a start that finds the journal finishes the job.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "updates/tar_gz.hpp"

namespace pendulite {

// Installs exactly the named executables from the files, replacing those in the folder. The
// package must hold each name once and nothing else; on any error the installed files are as
// they were.
[[nodiscard]] std::expected<void, std::string> install_executables(const std::filesystem::path& folder,
                                                                   const std::vector<TarFile>& files,
                                                                   std::span<const std::string> names);

// Run at start, before anything else: completes an install that was interrupted after its files
// were complete, or removes the leftovers of one interrupted before. True when executables were
// replaced, so the caller restarts into the version now in place.
bool finish_interrupted_install(const std::filesystem::path& folder);

}  // namespace pendulite
