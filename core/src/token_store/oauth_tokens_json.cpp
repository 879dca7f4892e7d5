#include "token_store/oauth_tokens_json.hpp"
#include "json/bounded_json.hpp"

#include <nlohmann/json.hpp>

namespace pendulite {
namespace {

bool read_string(const nlohmann::json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

std::string oauth_tokens_to_json(const OAuthTokens& tokens) {
  nlohmann::ordered_json object;
  object["accessToken"] = tokens.accessToken;
  object["refreshToken"] = tokens.refreshToken;
  object["expiresAt"] = tokens.expiresAt;
  object["clientId"] = tokens.clientId;
  object["tokenEndpoint"] = tokens.tokenEndpoint;
  object["resource"] = tokens.resource;
  // Every field came out of a JSON document, so it is valid UTF-8; replacing keeps dump from throwing.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<OAuthTokens> oauth_tokens_from_json(std::string_view text) {
  const auto parsed = parse_json_bounded(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  OAuthTokens tokens;
  const auto expires = object.find("expiresAt");
  // Negative and fractional numbers are parsed as other kinds, so only a u64 passes.
  if (expires == object.end() || !expires->is_number_unsigned()) return std::nullopt;
  tokens.expiresAt = expires->get<std::uint64_t>();
  if (!read_string(object, "accessToken", tokens.accessToken) ||
      !read_string(object, "refreshToken", tokens.refreshToken) || !read_string(object, "clientId", tokens.clientId) ||
      !read_string(object, "tokenEndpoint", tokens.tokenEndpoint) ||
      !read_string(object, "resource", tokens.resource)) {
    return std::nullopt;
  }
  return tokens;
}

}  // namespace pendulite
