#pragma once
// The Content-Security-Policy of the loopback origin. Scripts come from the origin's own files; a page
// of the web client may also carry scripts in itself, and those, exactly as they stand, are allowed by
// their SHA-256 hashes, so no other inline script (one injected into the page, say) can run.
#include <string>
#include <string_view>
#include <vector>

namespace pendulite {

// The policy of every response that is not a page of the web client.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self' http: https:; manifest-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The text of each script element of the page that has no src attribute, as the browser hashes it:
// the raw text between the start and end tags, with its line breaks made "\n" as the HTML parser makes
// them. A script element that is never closed is left out: the browser runs none of it either.
[[nodiscard]] std::vector<std::string> inline_scripts(std::string_view page);

// The policy for one page: kContentSecurityPolicy with the hash of each of its inline scripts added to
// script-src as 'sha256-<base64>'.
[[nodiscard]] std::string page_content_security_policy(std::string_view page);

}  // namespace pendulite
