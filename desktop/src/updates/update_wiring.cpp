#include "updates/update_wiring.hpp"

#include <cstdio>
#include <filesystem>

#include "build_config.hpp"
#include "thread/agent_thread.hpp"
#include "tray/tray_update_menu.hpp"
#include "updates/restart.hpp"
#include "updates/update_platform.hpp"
#include "updates/updater.hpp"

namespace pendulite {
namespace {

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
  const UpdatePlatform system = this_update_platform();
  const UpdateTarget target = system.target;
  const std::filesystem::path folder = system.install_folder;
  services_.emplace(UpdateServices{
      .clock = platform.clock,
      .configure = [&platform,
                    system](const Url& endpoint) -> std::expected<std::unique_ptr<UpdateSource>, std::string> {
        auto http = platform.make_http_client();
        if (!http) return std::unexpected(std::string("no HTTP client"));
        auto updater = Updater::configure(
            std::move(http),
            UpdaterSettings{.target = system.target,
                            .public_key = platform.update_public_key,
                            .install_folder = system.install_folder,
                            .executables = system.executables,
                            // An installer that has started waits for this process: the agent quits
                            // the usual way, open run and queued spans written, with status 0.
                            .hand_over = [&platform] { platform.loop.post([&platform] { platform.loop.exit(0); }); }},
            endpoint);
        if (!updater) return std::unexpected(updater.error());
        return std::make_unique<UpdaterSource>(std::move(*updater));
      },
      .target = target,
      .post = [&platform](std::function<void()> work) { platform.loop.post(std::move(work)); },
      // The install is one request and a few file operations; the HTTP client ends it on shutdown.
      .spawn = [](std::function<void()> work) { start_detached_thread("update install", std::move(work)); },
      .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      // The new executable is the one the install put in the folder. It takes over only after the
      // agent has quit the usual way, open run and queued spans written; one that could not be
      // started leaves this agent running.
      .restart =
          [&platform, executable = folder.empty() ? folder : folder / system.agent_executable] {
            if (const std::string obstacle = restart_obstacle(executable); !obstacle.empty()) {
              std::fprintf(stderr, "pendulite: cannot restart to update: %s\n", obstacle.c_str());
              return;
            }
            platform.restart_executable = executable;
            platform.loop.exit(0);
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

void UpdateWiring::join() {
  if (thread_.joinable()) thread_.join();
}

void UpdateWiring::start() {
  if (!services_) return;
  thread_ = start_thread("updates", [this, stop = platform_.shutdown.get_token()] {
    update_loop(platform_.handle, state_, *services_, stop);
  });
}

}  // namespace pendulite
