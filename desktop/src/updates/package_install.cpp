#include "updates/package_install.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "fs/replace_file.hpp"
#include "fs/stale_temporaries.hpp"

namespace pendulite {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournal = ".pendulite-update";
constexpr const char* kNewSuffix = ".update-new";

fs::path new_file(const fs::path& folder, const std::string& name) { return folder / (name + kNewSuffix); }

std::vector<std::string> journal_names(const fs::path& journal) {
  std::ifstream in(journal);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    // Only plain names ever go in; anything else is not ours to rename.
    if (!line.empty() && line.find('/') == std::string::npos && line != "." && line != "..") names.push_back(line);
  }
  return names;
}

// The new files of an unfinished install, and the temporaries of writes that a kill cut short
// ("<name>.update-new.<pid>-<n>.tmp", ".pendulite-update.<pid>-<n>.tmp"): executables' worth of
// bytes that nothing would ever remove otherwise.
void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kNewSuffix)) {
      fs::remove(entry.path(), ec);
    } else if (const auto at = name.find(std::string(kNewSuffix) + "."); at != std::string::npos) {
      written.insert(name.substr(0, at + std::string_view(kNewSuffix).size()));
    }
  }
  remove_stale_temporaries(folder, {kJournal});
  for (const std::string& name : written) remove_stale_temporaries(folder, {name});
}

std::string error_text(const ReplaceFileError& error) {
  return "cannot write " + error.path.string() + ": " + error.error.message();
}

}  // namespace

std::expected<void, std::string> install_executables(const fs::path& folder, const std::vector<TarFile>& files,
                                                     std::span<const std::string> names) {
  std::set<std::string> wanted(names.begin(), names.end());
  std::set<std::string> found;
  for (const TarFile& file : files) {
    if (!wanted.contains(file.name)) return std::unexpected("the package holds an unexpected file: " + file.name);
    found.insert(file.name);
  }
  if (found != wanted) return std::unexpected("the package does not hold every executable");

  remove_leftovers(folder);
  std::error_code ec;
  fs::remove(folder / kJournal, ec);
  for (const TarFile& file : files) {
    const fs::path target = new_file(folder, file.name);
    if (auto written = replace_file(target, file.data, FileAccess::OwnerOnly); !written) {
      remove_leftovers(folder);
      return std::unexpected(error_text(written.error()));
    }
    fs::permissions(target,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    if (ec) {
      remove_leftovers(folder);
      return std::unexpected("cannot make " + target.string() + " executable: " + ec.message());
    }
  }
  std::ostringstream journal;
  for (const std::string& name : names) journal << name << '\n';
  // From here on the new version is complete on disk: the journal makes it the one that wins.
  if (auto written = replace_file(folder / kJournal, journal.str(), FileAccess::OwnerOnly); !written) {
    remove_leftovers(folder);
    return std::unexpected(error_text(written.error()));
  }
  finish_interrupted_install(folder);
  if (fs::exists(folder / kJournal, ec)) return std::unexpected("cannot replace the executables in " + folder.string());
  return {};
}

bool finish_interrupted_install(const fs::path& folder) {
  const fs::path journal = folder / kJournal;
  std::error_code ec;
  if (!fs::exists(journal, ec)) {
    remove_leftovers(folder);
    return false;
  }
  bool replaced = false;
  bool complete = true;
  for (const std::string& name : journal_names(journal)) {
    const fs::path source = new_file(folder, name);
    if (!fs::exists(source, ec)) continue;  // renamed before the interruption
    fs::rename(source, folder / name, ec);
    if (ec) {
      complete = false;
    } else {
      replaced = true;
    }
  }
  // A rename that failed is tried again at the next start; the journal must outlive it.
  if (complete) {
    fs::remove(journal, ec);
    remove_leftovers(folder);
  }
  return replaced;
}

}  // namespace pendulite
