/*
 * Builds the update-check URL and turns the server's release document into a Release, choosing
 * this build's package and offering it only when strictly newer than the running version.
 * Placeholders are replaced after a first URL parse, since serialisation may percent-encode their
 * braces; the package URL must be https.
 */
#include "updates/release.hpp"

#include <array>

#include "json/strict_json.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

// Replaces every "{{name}}" and "%7B%7Bname%7D%7D" (hex digits in either case).
std::string replace_placeholder(std::string_view text, std::string_view name, std::string_view value) {
  const std::string literal = "{{" + std::string(name) + "}}";
  const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
  std::string out;
  std::size_t i = 0;
  // Each position tries the literal form, then the encoded form case-insensitively; a value is
  // appended as is and not scanned again. Example: name "arch", value "x86_64" turns
  // "/%7b%7Barch%7d%7D/" into "/x86_64/".
  while (i < text.size()) {
    if (text.substr(i, literal.size()) == literal) {
      out += value;
      i += literal.size();
    } else if (i + encoded.size() <= text.size() && ascii_iequals(text.substr(i, encoded.size()), encoded)) {
      out += value;
      i += encoded.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A missing key gives nothing and leaves the flag alone; a present non-string sets it, so several
// lookups can share one flag that is checked once.
std::optional<std::string> optional_string(const nlohmann::json& object, const char* key, bool& wrong_type) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (!found->is_string()) {
    wrong_type = true;
    return std::nullopt;
  }
  return found->get<std::string>();
}

}  // namespace

std::optional<Url> update_endpoint(std::string_view server_url, const UpdateTarget& target) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  const std::string raw = std::string(server_url) + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
  // The first parse normalises the URL; its href may carry the placeholders percent-encoded, and
  // the second parse rejects results that are no longer a URL.
  auto parsed = parse_special_url(raw);
  if (!parsed) return std::nullopt;
  std::string href = parsed->href();
  href = replace_placeholder(href, "target", target.target);
  href = replace_placeholder(href, "arch", target.arch);
  href = replace_placeholder(href, "current_version", target.current_version);
  auto final_url = parse_special_url(href);
  if (!final_url) return std::nullopt;
  return *final_url;
}

std::expected<std::optional<Release>, std::string> parse_release(std::string_view body, const UpdateTarget& target) {
  auto document = parse_json_strict(body, DuplicateKeys::RejectedAtTopLevel);
  if (!document) return std::unexpected("the release document is not JSON: " + document.error());
  if (!document->is_object()) return std::unexpected("the release document is not a JSON object");

  bool wrong_type = false;
  auto version = optional_string(*document, "version", wrong_type);
  if (!version) return std::unexpected("the release document has no version text");
  auto parsed = parse_semver(*version);
  if (!parsed) return std::unexpected("the release version \"" + *version + "\" is not a semantic version");
  // Notes and pub_date are optional but must be texts when present; url and signature are filled
  // in once the package is chosen.
  Release release{*version,
                  *parsed,
                  optional_string(*document, "notes", wrong_type),
                  optional_string(*document, "pub_date", wrong_type),
                  {},
                  {}};
  if (wrong_type) return std::unexpected("the release document's notes or pub_date is not a text");

  const nlohmann::json* package = &*document;
  // A top-level url or signature means a single-package document; otherwise the platforms map is
  // searched.
  if (document->contains("url") || document->contains("signature")) {
    package = &*document;
  } else if (auto platforms = document->find("platforms"); platforms != document->end()) {
    if (!platforms->is_object()) return std::unexpected("the release document's platforms is not an object");
    // The most specific key is tried first. Example: "linux", "x86_64", installer kind "deb" tries
    // "linux-x86_64-deb", then "linux-x86_64".
    const std::array keys{target.target + "-" + target.arch + "-" + target.installer_kind,
                          target.target + "-" + target.arch};
    package = nullptr;
    for (const auto& key : keys) {
      if (auto entry = platforms->find(key); entry != platforms->end()) {
        package = &*entry;
        break;
      }
    }
    if (package == nullptr)
      return std::unexpected("the release has no package for " + target.target + "-" + target.arch);
    if (!package->is_object()) return std::unexpected("the release's platform entry is not an object");
  } else {
    return std::unexpected("the release document names no package");
  }
  auto url = optional_string(*package, "url", wrong_type);
  auto signature = optional_string(*package, "signature", wrong_type);
  if (wrong_type || !url || !signature)
    return std::unexpected("the release's package needs a url and a signature text");
  auto package_url = parse_special_url(*url);
  // Anything but https is refused, and the stored url is the normalised href rather than the raw
  // text.
  if (!package_url || package_url->scheme != "https") {
    return std::unexpected("the release's package URL is not an https URL");
  }
  release.url = package_url->href();
  release.signature = *signature;

  auto current = parse_semver(target.current_version);
  // Equal or older releases give none; when the current version does not parse this check is
  // skipped and the release is offered.
  if (current && compare_semver(release.parsed_version, *current) != std::strong_ordering::greater) {
    return std::optional<Release>{};
  }
  return std::optional<Release>{std::move(release)};
}

bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  // Skips blanks, compares one word, then moves past it. Example: "file:a.tgz version:1.2.0"
  // matches "1.2.0", but "version:1.2.0-rc.1" does not.
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    if (trusted_comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) return false;
    trusted_comment.remove_prefix(end);
  }
  return false;
}

}  // namespace pendulite
