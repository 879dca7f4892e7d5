#include "startup.hpp"

#include <cstdio>
#include <thread>

#include "capture/span_sink.hpp"
#include "capture/watcher.hpp"
#include "device_name.hpp"
#include "session_open.hpp"
#include "show_main_window.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/coalescer.hpp"
#include "store/timestamp.hpp"
#include "token_store/file_token_store.hpp"
#include "token_unlock.hpp"

namespace pendulite {
namespace {

std::expected<DataPaths, std::string> prepare_data_folder(const SystemInfo& system) {
  auto folder = system.data_folder();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("cannot create the data folder " + folder->string() + ": " + ec.message());
  return DataPaths{*folder, *folder / "settings.json", *folder / "tokens", *folder / "activity.sqlite"};
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> run_setup(AppHandle& handle, Platform& platform) {
  auto paths = prepare_data_folder(platform.system);
  if (!paths) return std::unexpected(paths.error());

  auto token_store = std::make_shared<FileTokenStore>(paths->tokens, platform.credentials);

  auto span_store = SqliteSpanStore::open(paths->activity);
  if (!span_store) return std::unexpected(span_store.error().text());

  std::shared_ptr<HttpClient> http = platform.make_http_client();

  std::string device_name = device_name_from_host(platform.system.host_name());

  auto session = open_session(paths->settings, *token_store, std::move(device_name));
  if (!session) return std::unexpected(session.error());
  const bool tokens_locked = session->tokens_locked.has_value();

  auto state = std::make_shared<AppState>();
  state->capture = std::make_shared<CaptureState>();
  state->session = std::make_shared<Guarded<Session>>(std::move(*session));
  state->token_store = std::move(token_store);
  state->span_store = std::move(*span_store);
  state->http = std::move(http);
  handle.set_state(state);
  if (tokens_locked) {
    load_tokens_when_unlocked(state, platform.credentials, [&platform](bool signed_in) {
      platform.window.emit("auth-changed", signed_in ? "true" : "false");
    });
  }

  set_accessibility(*state, AccessibilityStatus::granted);

  if (platform.windows && platform.apps) {
    start_capture(CaptureContext{.state = state->capture,
                                 .windows = platform.windows,
                                 .apps = platform.apps,
                                 .emit = [&handle](const Span& span) { emit_span(handle, span); },
                                 .now = [] { return now_timestamp(); }});
  }
  return state;
}

TickWork make_tick_work(AppHandle& handle, Platform&) {
  TickWork work;
  work.capture_checkpoint = [&handle](AppState& state) { capture_checkpoint(*state.capture, handle); };
  work.request_capture_sample = [](AppState&) {
    if (const CaptureContext* capture = capture_context()) {
      request_sample(*capture);
    }
  };
  return work;
}

void run_exit_handler(AppHandle& handle) {
  if (auto state = handle.state()) {
    capture_checkpoint(*state->capture, handle);
  }
}

int run_agent(Platform& platform) {
  if (!platform.loop.claim_single_instance([&platform] { show_main_window(platform.window); })) {
    return 0;
  }
  auto state = run_setup(platform.handle, platform);
  if (!state) {
    std::fprintf(stderr, "%s: %s\n", kStartupErrorText, state.error().c_str());
    return 1;
  }
  std::thread([&platform, work = make_tick_work(platform.handle, platform)] {
    run_tick_loop(platform.handle, platform.clock, work);
  }).detach();
  const int code = platform.loop.run();
  run_exit_handler(platform.handle);
  return code;
}

}  // namespace pendulite
