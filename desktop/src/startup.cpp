#include "startup.hpp"

#include <cstdio>
#include <thread>

#include "agent_status.hpp"
#include "autostart.hpp"
#include "capture/span_sink.hpp"
#include "capture/span_writer.hpp"
#include "capture/watcher.hpp"
#include "commands/desktop_commands.hpp"
#include "device_name.hpp"
#include "fs/private_path.hpp"
#include "fs/stale_temporaries.hpp"
#include "session_open.hpp"
#include "shortcuts/on_shortcut.hpp"
#include "show_main_window.hpp"
#include "sqlite/sqlite_span_store.hpp"
#include "store/coalescer.hpp"
#include "store/timestamp.hpp"
#include "sync/service_sync.hpp"
#include "thread/agent_thread.hpp"
#include "token_store/file_token_store.hpp"
#include "token_unlock.hpp"
#include "tray/on_menu_event.hpp"
#include "tray/refresh_tray.hpp"
#include "tray/tray_menu.hpp"
#include "updates/update_wiring.hpp"

namespace pendulite {
namespace {

constexpr std::chrono::seconds kExitFlushLimit{10};

std::expected<DataPaths, std::string> prepare_data_folder(const SystemInfo& system) {
  auto folder = system.data_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto made = create_private_folder(*folder); !made) {
    return std::unexpected("cannot create the data folder: " + made.error());
  }
  // The folder holds the day's window titles: the owner's alone, also when an earlier version made it.
  tighten_folder(*folder);
  remove_stale_temporaries(*folder, {"settings.json", "tokens"});
  return DataPaths{*folder, *folder / "settings.json", *folder / "tokens", *folder / "activity.sqlite"};
}

// The menu and its items, the update entries kept aside, then the icon itself; no tray, no items.
std::expected<std::optional<TrayItems>, std::string> set_up_tray(Platform& platform, const Settings& settings) {
  if (platform.tray == nullptr) return std::nullopt;
  TrayIcon& tray = *platform.tray;
  auto items = build_tray_menu(tray, settings.capturePaused, settings.privateMode);
  if (!items) return std::unexpected(items.error());
  if (platform.hooks.crash_test_menu) {
    auto submenu = platform.hooks.crash_test_menu(tray);
    if (!submenu) return std::unexpected(submenu.error());
    if (*submenu) {
      if (auto appended = append_tray_submenu(tray, **submenu); !appended) return std::unexpected(appended.error());
    }
  }
  if (platform.hooks.prepare_update_entries) {
    if (auto prepared = platform.hooks.prepare_update_entries(tray); !prepared)
      return std::unexpected(prepared.error());
  }
  std::error_code ec;
  if (platform.window_icon.empty() || !std::filesystem::is_regular_file(platform.window_icon, ec)) {
    return std::unexpected(std::string("missing window icon"));
  }
  // The window hears when a tray host comes or goes (a desktop restart, an extension switched on or off).
  tray.set_on_host_change([&platform] {
    if (auto current = platform.handle.state()) {
      current->tray_host = platform.tray->host_present();
      publish_agent_status(*current, platform.window);
    }
  });
  auto shown = tray.show(platform.window_icon, kTrayIdleTooltip,
                         [&platform](std::string_view id) { on_menu_event(platform, id); });
  if (!shown) return std::unexpected(shown.error());
  return *items;
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> run_setup(AppHandle& handle, Platform& platform) {
  auto paths = prepare_data_folder(platform.system);
  if (!paths) return std::unexpected(paths.error());

  auto token_store = std::make_shared<FileTokenStore>(paths->tokens, platform.credentials);

  auto span_store = SqliteSpanStore::open(paths->activity);
  if (!span_store) return std::unexpected(span_store.error().text());
  if ((*span_store)->journal_mode() == JournalMode::RollbackRefused) {
    std::fprintf(stderr,
                 "pendulite: the file system of %s gives no write-ahead log; the database keeps its rollback "
                 "journal, which is as safe but slower\n",
                 paths->activity.string().c_str());
  }

  std::shared_ptr<HttpClient> http = platform.make_http_client();

  std::string device_name = device_name_from_host(platform.system.host_name());

  auto session = open_session(paths->settings, *token_store, std::move(device_name));
  if (!session) return std::unexpected(session.error());
  const bool tokens_locked = session->tokens_locked.has_value();
  const Settings settings = session->settings;

  if (platform.login_start != nullptr) {
    sync_autostart(*platform.login_start, session->tokens.has_value(), settings.autostart);
  }

  auto tray_items = set_up_tray(platform, settings);
  if (!tray_items) return std::unexpected(tray_items.error());

  auto state = std::make_shared<AppState>();
  state->capture = std::make_shared<CaptureState>();
  state->session = std::make_shared<Guarded<Session>>(std::move(*session));
  state->token_store = std::move(token_store);
  state->span_writer = std::make_shared<SpanWriter>(*span_store, paths->activity.string());
  // The window hears at once when the store starts or stops refusing writes.
  state->span_writer->set_on_change([&handle, &window = platform.window] {
    if (auto current = handle.state()) publish_agent_status(*current, window);
  });
  state->span_store = std::move(*span_store);
  state->http = std::move(http);
  **state->tray_items.lock() = *tray_items;
  state->capture_note = platform.capture_note;
  state->tray_host = tray_items->has_value() && platform.tray->host_present();
  handle.set_state(state);
  if (tokens_locked) {
    load_tokens_when_unlocked(state, platform.credentials, [&platform](bool signed_in) {
      platform.window.emit("auth-changed", signed_in ? "true" : "false");
      if (auto current = platform.handle.state()) publish_agent_status(*current, platform.window);
    });
  }

  set_accessibility(*state, AccessibilityStatus::Granted);

  if (platform.windows && platform.apps) {
    start_capture(CaptureContext{.state = state->capture,
                                 .windows = platform.windows,
                                 .apps = platform.apps,
                                 .emit = [&handle](const Span& span) { emit_span(handle, span); },
                                 .now = [&clock = platform.clock] { return now_timestamp(clock); },
                                 .before_sleep =
                                     [&handle] {
                                       if (auto current = handle.state(); current && current->span_writer) {
                                         (void)current->span_writer->flush(std::chrono::seconds(5));
                                       }
                                     }});
  }

  if (auto shortcuts = register_shortcuts(platform, settings.hotkey, settings.pauseHotkey); !shortcuts) {
    return std::unexpected(shortcuts.error());
  }
  return state;
}

namespace {

const std::shared_ptr<const ServiceSync>& service_sync(Platform& platform) {
  if (!platform.service_sync) {
    platform.service_sync = std::make_shared<const ServiceSync>(platform.handle, platform.window, platform.clock,
                                                                [&platform] { refresh_tray(platform); });
  }
  return platform.service_sync;
}

}  // namespace

TickWork make_tick_work(AppHandle& handle, Platform& platform) {
  TickWork work;
  work.refresh_tray = [&platform] { refresh_tray(platform); };
  work.capture_checkpoint = [&handle, &clock = platform.clock](AppState& state) {
    capture_checkpoint(*state.capture, handle, clock);
  };
  work.request_capture_sample = [](AppState&) {
    if (const CaptureContext* capture = capture_context()) {
      request_sample(*capture);
    }
  };
  auto sync = service_sync(platform);
  work.upload = [sync] { sync->upload_tick(); };
  work.refresh_timer = [sync] { sync->refresh_timer(); };
  work.idle_and_nudge = [sync] { sync->evaluate_presence(); };
  // The store's cache first, so that what it frees is among what the platform hands back.
  work.release_memory = [&handle, hand_back = platform.hooks.release_free_memory] {
    if (auto state = handle.state(); state && state->span_store) state->span_store->release_memory();
    if (hand_back) hand_back();
  };
  work.publish_status = [&handle, &window = platform.window] {
    if (auto state = handle.state()) {
      recount_pending_spans(*state);
      publish_agent_status(*state, window);
    }
  };
  return work;
}

void run_exit_handler(AppHandle& handle, const Clock& clock) {
  if (auto state = handle.state()) {
    capture_checkpoint(*state->capture, handle, clock);
    // The last spans are still on their way to the store; a store that refuses them gets a while.
    if (state->span_writer && !state->span_writer->flush(kExitFlushLimit)) {
      std::fprintf(stderr, "pendulite: %zu captured spans could not be written before exit\n",
                   state->span_writer->queued());
    }
  }
}

void register_commands(CommandTable& table, Platform& platform) {
  auto sync = service_sync(platform);
  auto context = std::make_shared<CommandContext>(CommandContext{
      .handle = platform.handle,
      .window = platform.window,
      .browser = platform.browser,
      .clock = platform.clock,
      .set_tray_check =
          [&platform](int item, bool checked) {
            if (platform.tray != nullptr) platform.tray->set_checked(item, checked);
          },
      .refresh_tray = [&platform] { refresh_tray(platform); },
      .sign_in = SignInOptions{.hooks = {.sync_autostart =
                                             [&platform](Session& session) {
                                               sync_autostart_after_sign_in(platform.login_start, session);
                                             },
                                         .refresh_timer = [sync] { sync->refresh_timer(); },
                                         .show_main_window = [&platform] { show_main_window(platform.window); }}}});
  register_desktop_commands(table, context);
  // The service's own commands run on the event-loop thread, as the tray's timer items do.
  table.add("start_timer", {}, CommandThread::EventLoop, [sync](const nlohmann::json&) -> CommandResult {
    if (auto started = sync->start_timer(); !started) return std::unexpected(started.error());
    return nlohmann::ordered_json(nullptr);
  });
  table.add("refresh_timer", {}, CommandThread::Worker, [sync](const nlohmann::json&) -> CommandResult {
    auto payload = sync->refresh_timer_payload();
    if (!payload) return std::unexpected(payload.error());
    return nlohmann::ordered_json::parse(*payload);
  });
  table.add("resolve_idle_return",
            {{"action", ArgType::String},
             {"entryId", ArgType::String},
             {"awayStart", ArgType::String},
             {"awayEnd", ArgType::String},
             {"splitAt", ArgType::StringOrNull}},
            CommandThread::EventLoop, [sync](const nlohmann::json& args) -> CommandResult {
              IdleReturnChoice choice{args["action"].get<std::string>(), args["entryId"].get<std::string>(),
                                      args["awayStart"].get<std::string>(), args["awayEnd"].get<std::string>(),
                                      std::nullopt};
              if (args["splitAt"].is_string()) choice.splitAt = args["splitAt"].get<std::string>();
              if (auto resolved = sync->resolve_idle_return(choice); !resolved) {
                return std::unexpected(resolved.error());
              }
              return nlohmann::ordered_json(nullptr);
            });
}

// The tray's and the shortcuts' timer requests: on the event-loop thread, their results dropped, each
// followed by a refresh of the mirrored timer (and so of the tray).
void wire_timer_hooks(Platform& platform) {
  if (platform.hooks.timer_action) return;
  auto sync = service_sync(platform);
  platform.hooks.timer_action = [sync](std::string_view path) { (void)sync->post_timer_action(path); };
}

int run_agent(Platform& platform) {
  if (!platform.loop.claim_single_instance([&platform] { show_main_window(platform.window); })) {
    return 0;
  }
  wire_timer_hooks(platform);
  UpdateWiring updates(platform);
  auto state = run_setup(platform.handle, platform);
  if (!state) {
    std::fprintf(stderr, "%s: %s\n", kStartupErrorText, state.error().c_str());
    return 1;
  }
  auto commands = std::make_shared<CommandTable>();
  register_commands(*commands, platform);
  if (platform.hooks.add_commands) platform.hooks.add_commands(*commands);
  platform.window.set_invoke_handler(
      [commands](const std::string& command, const std::string& args, InvokeReply reply) {
        commands->dispatch(command, args, std::move(reply));
      });
  // A user who is not signed in has to sign in before anything else; otherwise the window waits
  // until it is asked for. Tokens waiting for the keyring to unlock are a sign-in, not its absence.
  bool signed_in = false;
  if (auto session = (*state)->session->lock()) {
    signed_in = (**session).tokens.has_value() || (**session).tokens_locked.has_value();
  }
  if (!signed_in) show_main_window(platform.window);
  TickWork work = make_tick_work(platform.handle, platform);
  // The mirrored timer once at start, on a thread of its own: a slow or silent service must not hold
  // up the first tray refreshes, samples and uploads. Its failures are ignored.
  std::jthread first_timer_refresh = start_thread("first timer", [refresh = work.refresh_timer] {
    if (refresh) refresh();
  });
  std::jthread ticker = start_thread("tick", [&platform, work = std::move(work)] {
    run_tick_loop(platform.handle, platform.clock, work, platform.shutdown.get_token());
  });
  updates.start();
  const int code = platform.loop.run();
  // The way out: the ticker's sleep and any HTTP call in flight end on the shutdown request (the latter
  // within about a second), then the capture loop ends through its stop token.
  platform.shutdown.request_stop();
  first_timer_refresh.join();
  ticker.join();
  updates.join();
  stop_capture();
  // Nothing else writes spans now: this checkpoint is the run's last word.
  run_exit_handler(platform.handle, platform.clock);
  return code;
}

}  // namespace pendulite
