/*
 * Finds the sign-in endpoints in two stages. It first asks the server's protected-resource
 * document for the resource identifier and its listed authorization servers. It then fetches
 * authorization-server metadata, first from the server itself and then from the first listed
 * server, and takes the first document with two usable endpoints. All requests go through the
 * caller's HttpClient and ask for JSON. When every candidate fails, a 503 from the last one to
 * answer gives its own error kind, and anything else gives Unreachable.
 */
#include "oauth/discovery.hpp"

#include <optional>
#include <vector>

#include "oauth/endpoint.hpp"
#include "oauth/json_object.hpp"

namespace pendulite {
namespace {

constexpr std::string_view kResourcePath = "/api/mcp";
constexpr std::string_view kProtectedResourcePath = "/.well-known/oauth-protected-resource/api/mcp";
constexpr std::string_view kAuthServerPath = "/.well-known/oauth-authorization-server";

// Only the two fields read from the protected-resource document; a missing or null resource stays
// empty.
struct ProtectedResource {
  std::optional<std::string> resource;
  std::vector<std::string> authorization_servers;
};

// Rejects the document when it is not an object, repeats a known key, or holds a resource that is
// not a string or servers that are not an array of strings; absent or null servers leave the list
// empty.
std::optional<ProtectedResource> parse_protected_resource(std::string_view body) {
  const auto object = parse_json_object(body, {"resource", "authorization_servers"});
  if (!object) {
    return std::nullopt;
  }
  ProtectedResource document;
  if (!read_optional_string(*object, "resource", document.resource)) {
    return std::nullopt;
  }
  if (const auto servers = object->find("authorization_servers"); servers != object->end() && !servers->is_null()) {
    if (!servers->is_array()) {
      return std::nullopt;
    }
    for (const auto& server : *servers) {
      if (!server.is_string()) {
        return std::nullopt;
      }
      document.authorization_servers.push_back(server.get<std::string>());
    }
  }
  return document;
}

// The two endpoints of a metadata document, when it has both and both are usable.
std::optional<std::pair<std::string, std::string>> parse_auth_server(std::string_view body) {
  // Both keys are required and both must pass is_usable_endpoint, so one hostless or non-http(s)
  // endpoint discards the whole document.
  const auto object = parse_json_object(body, {"authorization_endpoint", "token_endpoint"});
  if (!object) {
    return std::nullopt;
  }
  std::optional<std::string> authorization;
  std::optional<std::string> token;
  if (!read_optional_string(*object, "authorization_endpoint", authorization) ||
      !read_optional_string(*object, "token_endpoint", token) || !authorization || !token) {
    return std::nullopt;
  }
  if (!is_usable_endpoint(*authorization) || !is_usable_endpoint(*token)) {
    return std::nullopt;
  }
  return std::pair{std::move(*authorization), std::move(*token)};
}

const HttpHeaders kAcceptJson = {{"accept", "application/json"}};

}  // namespace

std::expected<DiscoveredEndpoints, DiscoverError> discover(HttpClient& http, std::string_view server_url) {
  const std::string server(server_url);
  // The default resource is the server URL followed by "/api/mcp".
  std::string resource = server + std::string(kResourcePath);
  std::vector<std::string> authorization_servers;

  // The protected-resource document only refines the defaults; discovery goes on without it.
  if (const auto answer =
          http.send("GET", request_url(server + std::string(kProtectedResourcePath)), kAcceptJson, std::nullopt);
      answer && answer->status == 200) {
    if (auto document = parse_protected_resource(answer->body)) {
      // An empty resource string is ignored, as a missing one is.
      if (document->resource && !document->resource->empty()) {
        resource = std::move(*document->resource);
      }
      authorization_servers = std::move(document->authorization_servers);
    }
  }

  // The server's own metadata is always tried first; only the first listed authorization server is
  // added, and later entries are never tried.
  std::vector<std::string> candidates{server + std::string(kAuthServerPath)};
  if (!authorization_servers.empty()) {
    std::string listed = authorization_servers.front();
    // Trailing slashes are removed so the well-known path is not joined with "//".
    while (!listed.empty() && listed.back() == '/') {
      listed.pop_back();
    }
    candidates.push_back(listed + std::string(kAuthServerPath));
  }

  // Holds the status of the last candidate that answered at all; transport failures leave it as it
  // was.
  std::optional<std::uint16_t> last_status;
  for (const auto& candidate : candidates) {
    const auto answer = http.send("GET", request_url(candidate), kAcceptJson, std::nullopt);
    if (!answer) {
      continue;
    }
    last_status = answer->status;
    if (answer->status != 200) {
      continue;
    }
    if (auto endpoints = parse_auth_server(answer->body)) {
      return DiscoveredEndpoints{resource, std::move(endpoints->first), std::move(endpoints->second)};
    }
  }
  // Only the last answer decides: a 503 from the server followed by a 404 from the listed server
  // gives Unreachable, as does a 200 whose body was unusable.
  if (last_status == 503) {
    return std::unexpected(DiscoverError{DiscoverError::Kind::ClerkNotConfigured});
  }
  return std::unexpected(DiscoverError{DiscoverError::Kind::Unreachable});
}

}  // namespace pendulite
