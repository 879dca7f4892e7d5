#pragma once
// What the update endpoint says: where the check goes, and the release document it answers with.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/semver.hpp"
#include "url/url.hpp"

namespace pendulite {

// Where this build looks for updates and what it can install.
struct UpdateTarget {
  std::string target;          // "linux", "windows"
  std::string arch;            // "x86_64", …
  std::string installer_kind;  // the key suffix of the release's "platforms" this build installs
  std::string current_version;
};

// The server URL without its trailing "/"s, then "/api/updates/{{target}}/{{arch}}/{{current_version}}"
// with the placeholders (also percent-encoded, as URL serialisation leaves them) replaced. None when
// the result is not a URL.
[[nodiscard]] std::optional<Url> update_endpoint(std::string_view server_url, const UpdateTarget& target);

struct Release {
  std::string version;
  SemVer parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release of a 200 answer, or none when it is not newer than the running version (downgrades
// and re-installs are never offered). The error is a short reason for the log.
[[nodiscard]] std::expected<std::optional<Release>, std::string> parse_release(std::string_view body,
                                                                               const UpdateTarget& target);

// Whether a verified signature's trusted comment names the release's version: one of its words
// (split on spaces and tabs) is "version:<version>". Without it a validly signed package of one
// release could be served as another.
[[nodiscard]] bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace pendulite
