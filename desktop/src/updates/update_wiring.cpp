#include "updates/update_wiring.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "build_config.hpp"
#include "thread/agent_thread.hpp"
#include "tray/tray_update_menu.hpp"
#include "updates/updater.hpp"

namespace pendulite {
namespace {

// The folder of the running executable, where an update replaces the executables.
std::filesystem::path own_folder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

class UpdaterSource final : public UpdateSource {
public:
  explicit UpdaterSource(Updater updater) : updater_(std::move(updater)) {}
  std::expected<std::optional<Release>, std::string> check() override { return updater_.check(); }
  std::expected<void, std::string> download_and_install(const Release& release) override {
    return updater_.download_and_install(release);
  }

private:
  Updater updater_;
};

}  // namespace

UpdateWiring::UpdateWiring(Platform& platform) : platform_(platform) {
  if (!build::kUpdaterEnabled) return;
  const UpdateTarget target{"linux", build::kArchitecture, "tar.gz", build::kVersion};
  services_.emplace(UpdateServices{
      .clock = platform.clock,
      .configure = [&platform,
                    target](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
        auto http = platform.make_http_client();
        if (!http) return std::unexpected(std::string("no HTTP client"));
        auto updater = Updater::configure(
            std::move(http),
            UpdaterSettings{target, build::kUpdatePublicKey, own_folder(), {"pendulite", "pendulite-window"}},
            endpoint);
        if (!updater) return std::unexpected(updater.error());
        return std::make_unique<UpdaterSource>(std::move(*updater));
      },
      .target = target,
      .post = [&platform](std::function<void()> work) { platform.loop.post(std::move(work)); },
      // The install is one request and a few file operations; the HTTP client ends it on shutdown.
      .spawn = [](std::function<void()> work) { start_detached_thread("update install", std::move(work)); },
      .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      .restart =
          [&platform] {
            // The new executable takes over this process; the old one's state goes with it.
            platform.loop.exit(0);
            std::error_code ec;
            const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
            if (!ec) ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
          },
      .menu = nullptr,
  });
  platform.hooks.prepare_update_entries = [this](TrayIcon& tray) -> std::expected<void, std::string> {
    auto menu = TrayUpdateMenu::create(tray);
    if (!menu) return std::unexpected(menu.error());
    menu_ = std::make_unique<TrayUpdateMenu>(std::move(*menu));
    services_->menu = menu_.get();
    return {};
  };
  platform.hooks.install_update = [this] { install_update(state_, *services_); };
}

void UpdateWiring::start() {
  if (!services_) return;
  thread_ = start_thread("updates", [this, stop = platform_.shutdown.get_token()] {
    update_loop(platform_.handle, state_, *services_, stop);
  });
}

}  // namespace pendulite
