#include "updates/updater.hpp"

#include "updates/package_action.hpp"

namespace pendulite {

std::expected<Updater, std::string> Updater::configure(std::shared_ptr<HttpClient> http,
                                                       const UpdaterSettings& settings, const Url& endpoint) {
  if (endpoint.scheme != "https") return std::unexpected("the update endpoint " + endpoint.href() + " is not https");
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected("the update key is not usable: " + key.error());
  return Updater(std::move(http), settings, *key, endpoint.href());
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  auto response = http_->send("GET", endpoint_, {{"accept", "application/json"}}, std::nullopt, Redirects::HttpsOnly);
  if (!response) return std::unexpected(response.error());
  if (response->status == 204) return std::optional<Release>{};
  if (response->status != 200) {
    return std::unexpected("the update server answered with status " + std::to_string(response->status));
  }
  return parse_release(response->body, settings_.target);
}

std::expected<void, std::string> Updater::download_and_install(const Release& release) const {
  auto response =
      http_->send("GET", release.url, {{"accept", "application/octet-stream"}}, std::nullopt, Redirects::HttpsOnly);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Download request failed with status: " + std::to_string(response->status));
  }
  auto verified = verify_minisign(key_, release.signature, as_bytes(response->body));
  if (!verified) return std::unexpected("the package's signature is not valid: " + verified.error());
  if (!trusted_comment_names_version(verified->trusted_comment, release.version)) {
    return std::unexpected("the package's signature was not made for version " + release.version);
  }
  return install_verified_package(settings_, response->body);
}

}  // namespace pendulite
