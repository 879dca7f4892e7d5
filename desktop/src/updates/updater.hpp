#pragma once
// The agent's own updater: asks one endpoint for a release, downloads its package, checks the
// signature against the built-in key and installs it (package_action: the executables put in place
// on Linux, the installer started on Windows).
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"
#include "url/url.hpp"

namespace pendulite {

struct UpdaterSettings {
  UpdateTarget target;
  // Base64 of a whole minisign public-key file; a setting of the build.
  std::string public_key;
  // Where the running executables are, and which of them a package replaces.
  std::filesystem::path install_folder;
  std::vector<std::string> executables;
  // What an unpacked package may hold at most.
  std::size_t max_unpacked_bytes = 256U * 1024U * 1024U;
  // Where the package is an installer (Windows): called once it has been started, so that the agent
  // quits the usual way, with status 0, and the installer can put the new version in place.
  std::function<void()> hand_over = nullptr;
};

class Updater {
public:
  // Refuses an endpoint that is not https (and a key that is not a minisign key): updates come
  // only over a channel nobody on the way can change.
  [[nodiscard]] static std::expected<Updater, std::string> configure(std::shared_ptr<HttpClient> http,
                                                                     const UpdaterSettings& settings,
                                                                     const Url& endpoint);

  // A newer release, none (204, or nothing newer), or why the check failed.
  [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;

  // Downloads, verifies and installs. Nothing is written unless the signature verifies with the
  // built-in key and its trusted comment names the release's version.
  [[nodiscard]] std::expected<void, std::string> download_and_install(const Release& release) const;

private:
  Updater(std::shared_ptr<HttpClient> http, UpdaterSettings settings, MinisignPublicKey key, std::string endpoint)
      : http_(std::move(http)), settings_(std::move(settings)), key_(key), endpoint_(std::move(endpoint)) {}

  std::shared_ptr<HttpClient> http_;
  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::string endpoint_;
};

}  // namespace pendulite
