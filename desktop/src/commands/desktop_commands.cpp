#include "commands/desktop_commands.hpp"

#include "agent_status.hpp"
#include "capture/span_sink.hpp"
#include "desktop_state.hpp"
#include "session_settings.hpp"
#include "store/coalescer.hpp"
#include "store/span.hpp"
#include "store/timestamp.hpp"
#include "token_lifecycle.hpp"

namespace pendulite {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
using Context = std::shared_ptr<const CommandContext>;

// Runs a handler with the state, or refuses the call while there is none.
CommandHandler with_state(Context context,
                          std::function<CommandResult(AppState&, const CommandContext&, const json&)> body) {
  return [context = std::move(context), body = std::move(body)](const json& args) -> CommandResult {
    auto state = context->handle.state();
    if (!state) return std::unexpected(std::string(kStateMissingText));
    return body(*state, *context, args);
  };
}

// Under the tray-items lock; skipped when it is poisoned or the agent has no tray items.
void set_check(AppState& state, const CommandContext& context, int TrayItems::*item, bool checked) {
  auto items = state.tray_items.lock();
  if (!items || !**items || !context.set_tray_check) return;
  context.set_tray_check((**items).value().*item, checked);
}

CommandResult set_capture_paused(AppState& state, const CommandContext& context, const json& args) {
  const bool paused = args["paused"].get<bool>();
  // Pausing takes effect before the save, and stays even when the save fails.
  if (paused) set_capture_suspension(*state.capture, context.handle, context.clock, SuspensionFlag::Paused, true);
  std::optional<std::string> failed;
  {
    auto session = state.session->lock();
    if (!session) return std::unexpected(PoisonedLock::text());
    if (auto saved = set_capture_paused_flag(**session, paused); !saved) failed = saved.error().text();
  }
  if (failed) {
    // Capture is paused all the same.
    publish_agent_status(state, context.window);
    return std::unexpected(*failed);
  }
  if (!paused) set_capture_suspension(*state.capture, context.handle, context.clock, SuspensionFlag::Paused, false);
  set_check(state, context, &TrayItems::pause, paused);
  // The tray's image and tooltip say paused at once, not at the next second.
  if (context.refresh_tray) context.refresh_tray();
  context.window.emit("settings-changed", "null");
  publish_agent_status(state, context.window);
  return Ordered(nullptr);
}

CommandResult set_private_mode(AppState& state, const CommandContext& context, const json& args) {
  const bool enabled = args["enabled"].get<bool>();
  {
    auto session = state.session->lock();
    if (!session) return std::unexpected(PoisonedLock::text());
    if (auto saved = set_private_mode_flag(**session, enabled); !saved) return std::unexpected(saved.error().text());
  }
  set_check(state, context, &TrayItems::private_, enabled);
  context.window.emit("settings-changed", "null");
  publish_agent_status(state, context.window);
  return Ordered(nullptr);
}

CommandResult captured_today(AppState& state, const CommandContext& context, const json&) {
  const auto now = format_timestamp(static_cast<std::uint64_t>(std::max<std::int64_t>(context.clock.wall_ms(), 0)));
  const auto [from, to] = day_bounds(now);
  auto spans = state.span_store->spans_between(from, to);
  if (!spans) return std::unexpected(spans.error().text());
  Ordered rows = Ordered::array();
  for (const StoredSpan& span : *spans) rows.push_back(stored_span_to_json(span));
  return rows;
}

CommandResult record_span_command(AppState& state, const CommandContext&, const json& args) {
  auto span = span_from_json(args["span"]);
  if (!span) return std::unexpected("invalid args for command record_span: " + span.error());
  auto stored = record_span(state, *span);
  if (!stored) return std::unexpected(stored.error());
  return Ordered(*stored);
}

CommandResult desktop_state_command(AppState& state, const CommandContext&, const json&) {
  auto snapshot = desktop_state(state);
  if (!snapshot) return std::unexpected(snapshot.error());
  return Ordered::parse(desktop_state_json(*snapshot));
}

CommandResult save_server_url(AppState& state, const CommandContext&, const json& args) {
  auto session = state.session->lock();
  if (!session) return std::unexpected(PoisonedLock::text());
  if (auto saved = set_server_url(**session, args["serverUrl"].get<std::string>()); !saved) {
    return std::unexpected(saved.error().text());
  }
  return Ordered(nullptr);
}

CommandResult sign_in_command(AppState& state, const CommandContext& context, const json& args) {
  auto signed_in = sign_in(state, context.browser, context.window, context.clock, args["serverUrl"].get<std::string>(),
                           context.sign_in);
  if (!signed_in) return std::unexpected(signed_in.error());
  return Ordered(nullptr);
}

TokenLifecycle lifecycle(AppState& state, const CommandContext& context) {
  return token_lifecycle(state, context.window, context.clock, context.refresh_tray);
}

}  // namespace

void register_desktop_commands(CommandTable& table, std::shared_ptr<const CommandContext> context) {
  using enum CommandThread;
  table.add("desktop_state", {}, EventLoop, with_state(context, desktop_state_command));
  table.add("sign_in", {{"serverUrl", ArgType::String}}, Worker, with_state(context, sign_in_command));
  table.add("sign_out", {}, EventLoop,
            with_state(context, [](AppState& state, const CommandContext& c, const json&) -> CommandResult {
              if (auto done = sign_out(lifecycle(state, c)); !done) return std::unexpected(done.error());
              return Ordered(nullptr);
            }));
  table.add("get_access_token", {}, Worker,
            with_state(context, [](AppState& state, const CommandContext& c, const json&) -> CommandResult {
              auto token = get_access_token(lifecycle(state, c));
              if (!token) return std::unexpected(token.error());
              return *token ? Ordered(**token) : Ordered(nullptr);
            }));
  table.add("refresh_access_token", {{"rejected", ArgType::String}}, Worker,
            with_state(context, [](AppState& state, const CommandContext& c, const json& args) -> CommandResult {
              auto token = refresh_access_token(lifecycle(state, c), args["rejected"].get<std::string>());
              if (!token) return std::unexpected(token.error());
              return Ordered(*token);
            }));
  table.add("reject_access_token", {{"accessToken", ArgType::String}}, EventLoop,
            with_state(context, [](AppState& state, const CommandContext& c, const json& args) -> CommandResult {
              if (auto done = reject_access_token(lifecycle(state, c), args["accessToken"].get<std::string>()); !done) {
                return std::unexpected(done.error());
              }
              return Ordered(nullptr);
            }));
  table.add("set_capture_paused", {{"paused", ArgType::Boolean}}, EventLoop, with_state(context, set_capture_paused));
  table.add("set_private_mode", {{"enabled", ArgType::Boolean}}, EventLoop, with_state(context, set_private_mode));
  table.add("captured_today", {}, EventLoop, with_state(context, captured_today));
  // A span comes as an object or as the array of its five values; its members are checked by its
  // parser, with the member's name in the text.
  table.add("record_span", {{"span", ArgType::ObjectOrArray}}, EventLoop, with_state(context, record_span_command));
  table.add("request_accessibility_permission", {}, EventLoop,
            with_state(context, [](AppState&, const CommandContext&, const json&) -> CommandResult {
              return Ordered(nullptr);
            }));
  table.add("save_server_url", {{"serverUrl", ArgType::String}}, EventLoop, with_state(context, save_server_url));
  table.add("cancel_sign_in", {}, EventLoop,
            with_state(context, [](AppState& state, const CommandContext&, const json&) -> CommandResult {
              (void)cancel_sign_in(state);
              return Ordered(nullptr);
            }));
  table.add(
      "reopen_sign_in_page", {}, EventLoop,
      with_state(context, [](AppState& state, const CommandContext& c, const json&) -> CommandResult {
        const auto page = waiting_sign_in_page(state);
        if (!page) return Ordered(false);
        if (auto opened = c.browser.open_url(*page); !opened) {
          return std::unexpected(opened.error().empty() ? std::string("could not open the browser") : opened.error());
        }
        return Ordered(true);
      }));
  table.add("agent_status", {}, EventLoop,
            with_state(context, [](AppState& state, const CommandContext&, const json&) -> CommandResult {
              auto status = agent_status(state);
              if (!status) return std::unexpected(status.error());
              return Ordered::parse(agent_status_json(*status));
            }));
}

}  // namespace pendulite
