// pendulite-window: the agent's main window, a process of its own so that the agent carries no web
// engine while the window is closed. It serves the embedded web client, carries the page's bridge
// calls to the agent over the inherited socket, and performs the window operations the agent asks for.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset_store.hpp"
#include "automation.hpp"
#include "bridge_script.hpp"
#include "json/bounded_json.hpp"
#include "window_link/link_protocol.hpp"

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kScheme = "pendulite";
constexpr std::string_view kOriginPrefix = "pendulite://localhost/";
constexpr const char* kStartUrl = "pendulite://localhost/app/";
// What one call from the page may carry; larger ones are refused before they reach the agent.
constexpr std::size_t kMaxCallBytes = 1024 * 1024;
// Events held for a page that has not listened yet; the oldest go first beyond this.
constexpr std::size_t kMaxQueuedEvents = 1000;
constexpr int kWriteTimeoutMs = 10'000;
// Web addresses longer than this are not handed to the browser.
constexpr std::size_t kMaxOpenedAddressBytes = 64 * 1024;
// Page process deaths in a row, with no page loaded between them, after which the app is not loaded again.
constexpr int kMaxReloadsWithoutLoad = 3;

struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

struct WindowProcess {
  int fd = -1;
  link::FrameReader reader;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AssetStore assets{embedded_web_assets()};
  std::string secret;
  bool page_ready = false;
  bool loaded = false;
  bool painted_reported = false;
  int crashes_since_load = 0;
  gboolean desktop_prefers_dark = FALSE;
  std::deque<Json> queued_events;
  std::map<std::int64_t, PendingCall> calls;
  std::int64_t next_call = 1;
};

[[noreturn]] void leave(int code, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "pendulite-window: %s\n", why.c_str());
  std::fflush(nullptr);
  std::_Exit(code);
}

void send(WindowProcess& process, const Json& message) {
  if (auto written = link::write_all(process.fd, link::encode_frame(message), kWriteTimeoutMs); !written) {
    leave(1, written.error());
  }
}

void report_first_paint(WindowProcess& process);

bool shows_own_origin(const WindowProcess& process) {
  const char* uri = webkit_web_view_get_uri(process.view);
  return uri != nullptr && std::string_view(uri).starts_with(kOriginPrefix);
}

std::string random_secret() {
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    secret += part;
  }
  return secret;
}

// ---- events to the page -------------------------------------------------------------------------

void deliver(WindowProcess& process, const Json& message) {
  if (!shows_own_origin(process)) return;
  const std::string script = "window.__PENDULITE__&&window.__PENDULITE__.__deliver(" + message["event"].dump() + "," +
                             message["payload"].dump() + ")";
  webkit_web_view_evaluate_javascript(process.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_event(WindowProcess& process, Json message) {
  if (!message.contains("event") || !message["event"].is_string()) return;
  if (!message.contains("payload")) message["payload"] = nullptr;
  if (process.page_ready) {
    deliver(process, message);
    return;
  }
  if (process.queued_events.size() >= kMaxQueuedEvents) process.queued_events.pop_front();
  process.queued_events.push_back(std::move(message));
}

void page_is_listening(WindowProcess& process) {
  process.page_ready = true;
  while (!process.queued_events.empty()) {
    deliver(process, process.queued_events.front());
    process.queued_events.pop_front();
  }
}

// ---- calls from the page ------------------------------------------------------------------------

// The answer goes to the page as JSON text, which the bridge parses there: an object value would be
// carried across WebKit's processes as a dictionary and reach the page with its members reordered.
void reply_with(JSCContext* context, WebKitScriptMessageReply* reply, const Json& answer) {
  const std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

Json refusal(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

void report_visibility(WindowProcess& process);

// The window's own operations that its page may ask for, done here without the agent: show, hide,
// focus and the theme of the window frame. None for every other command, which goes to the agent.
std::optional<Json> window_command(WindowProcess& process, const std::string& command, const Json& args) {
  if (command == "show_window") {
    gtk_widget_show_all(process.window);
    report_visibility(process);
    report_first_paint(process);
  } else if (command == "hide_window") {
    gtk_widget_hide(process.window);
    report_visibility(process);
  } else if (command == "focus_window") {
    gtk_window_present(GTK_WINDOW(process.window));
  } else if (command == "set_window_theme") {
    const auto theme = args.find("theme");
    if (theme == args.end() || !(theme->is_null() || *theme == "light" || *theme == "dark")) {
      return refusal("invalid args for command set_window_theme: `theme` must be \"light\", \"dark\" or null");
    }
    // Null follows the desktop again: the preference it had when this window started.
    const gboolean dark = theme->is_null() ? process.desktop_prefers_dark : (*theme == "dark" ? TRUE : FALSE);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  } else {
    return std::nullopt;
  }
  return Json{{"ok", true}, {"value", nullptr}};
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  JSCContext* context = jsc_value_get_context(value);
  if (!shows_own_origin(process)) {
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the window's own pages");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    reply_with(context, reply, refusal("the call cannot be written as JSON"));
    return TRUE;
  }
  const std::size_t size = std::strlen(text);
  const bool too_deep = size <= kMaxCallBytes && !json_depth_within(std::string_view(text, size));
  Json message = size > kMaxCallBytes || too_deep ? Json() : Json::parse(text, text + size, nullptr, false);
  g_free(text);
  if (size > kMaxCallBytes) {
    reply_with(context, reply, refusal("the call is too large"));
    return TRUE;
  }
  if (too_deep) {
    reply_with(context, reply, refusal("the call is " + json_too_deep_text()));
    return TRUE;
  }
  if (!message.is_object() || !message.contains("secret") || message["secret"] != process.secret) {
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the window's own pages");
    return TRUE;
  }
  const std::string kind = message.value("kind", "");
  if (kind == "invoke") {
    if (!message.contains("command") || !message["command"].is_string()) {
      reply_with(context, reply, refusal("command must be a string"));
      return TRUE;
    }
    if (!message.contains("args") || !message["args"].is_object()) {
      reply_with(context, reply, refusal("arguments must be an object"));
      return TRUE;
    }
    if (auto done = window_command(process, message["command"].get<std::string>(), message["args"])) {
      reply_with(context, reply, *done);
      return TRUE;
    }
    const std::int64_t id = process.next_call++;
    process.calls[id] = PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    send(process, Json{{"type", "invoke"}, {"id", id}, {"command", message["command"]}, {"args", message["args"]}});
  } else if (kind == "emit") {
    if (!message.contains("event") || !message["event"].is_string()) {
      reply_with(context, reply, refusal("event must be a string"));
      return TRUE;
    }
    send(process, Json{{"type", "emit"}, {"event", message["event"]}, {"payload", message.value("payload", Json())}});
    reply_with(context, reply, Json{{"ok", true}, {"value", nullptr}});
  } else if (kind == "ready") {
    page_is_listening(process);
    reply_with(context, reply, Json{{"ok", true}, {"value", nullptr}});
  } else {
    reply_with(context, reply, refusal("unknown call"));
  }
  return TRUE;
}

void on_answer(WindowProcess& process, const Json& message) {
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  const auto call = process.calls.find(id->get<std::int64_t>());
  if (call == process.calls.end()) return;
  Json answer;
  if (message.value("ok", false)) {
    answer = Json{{"ok", true}, {"value", message.contains("value") ? message["value"] : Json()}};
  } else {
    const auto error = message.find("error");
    answer = refusal(error != message.end() && error->is_string() ? error->get<std::string>() : "the command failed");
  }
  reply_with(call->second.context, call->second.reply, answer);
  webkit_script_message_reply_unref(call->second.reply);
  g_object_unref(call->second.context);
  process.calls.erase(call);
}

// ---- window operations --------------------------------------------------------------------------

void report_visibility(WindowProcess& process) {
  send(process, Json{{"type", "visibility"}, {"visible", gtk_widget_get_visible(process.window) != FALSE}});
}

struct ScriptRun {
  WindowProcess* process;
  Json id;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    send(*run->process, Json{{"type", "result"},
                             {"id", run->id},
                             {"ok", false},
                             {"error", error != nullptr ? error->message : "the script failed"}});
    g_clear_error(&error);
    return;
  }
  Json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      out = json_depth_within(text) ? Json::parse(text, nullptr, false) : Json(nullptr);
      if (out.is_discarded()) out = nullptr;
      g_free(text);
    }
  }
  g_object_unref(value);
  send(*run->process, Json{{"type", "result"}, {"id", run->id}, {"ok", true}, {"value", std::move(out)}});
}

void on_operation(WindowProcess& process, const Json& message) {
  const std::string op = message.value("op", "");
  const Json id = message.contains("id") ? message["id"] : Json();
  const auto answer = [&](Json value) {
    if (!id.is_null()) send(process, Json{{"type", "result"}, {"id", id}, {"ok", true}, {"value", std::move(value)}});
  };
  if (op == "show") {
    gtk_widget_show_all(process.window);
    report_visibility(process);
    report_first_paint(process);
    answer(nullptr);
  } else if (op == "hide") {
    gtk_widget_hide(process.window);
    report_visibility(process);
    answer(nullptr);
  } else if (op == "unminimize") {
    gtk_window_deiconify(GTK_WINDOW(process.window));
    answer(nullptr);
  } else if (op == "focus") {
    gtk_window_present(GTK_WINDOW(process.window));
    answer(nullptr);
  } else if (op == "is_visible") {
    answer(gtk_widget_get_visible(process.window) != FALSE);
  } else if (op == "url") {
    const char* uri = webkit_web_view_get_uri(process.view);
    answer(uri != nullptr ? Json(uri) : Json());
  } else if (op == "eval" && message.contains("script") && message["script"].is_string()) {
    const std::string script = message["script"].get<std::string>();
    webkit_web_view_evaluate_javascript(process.view, script.c_str(), -1, nullptr, nullptr, nullptr, on_script_done,
                                        new ScriptRun{&process, id});
  } else if (!id.is_null()) {
    send(process, Json{{"type", "result"}, {"id", id}, {"ok", false}, {"error", "unknown window operation"}});
  }
}

void on_agent_message(WindowProcess& process, Json message) {
  const std::string type = message["type"].get<std::string>();
  if (type == "op") {
    on_operation(process, message);
  } else if (type == "event") {
    on_event(process, std::move(message));
  } else if (type == "answer") {
    on_answer(process, message);
  }
  // Other types come from a newer agent; this window does without them.
}

void handle_buffered_messages(WindowProcess& process) {
  while (true) {
    auto message = process.reader.next();
    if (!message) leave(1, message.error());
    if (!*message) break;
    on_agent_message(process, std::move(**message));
  }
}

gboolean on_link_readable(gint fd, GIOCondition, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  // The agent closed the link: it has no more use for this window, or it is gone. The page's
  // process is ended first so that it does not outlive this one.
  if (got <= 0) {
    webkit_web_view_terminate_web_process(process.view);
    leave(0, "");
  }
  process.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  handle_buffered_messages(process);
  return G_SOURCE_CONTINUE;
}

gboolean handle_early_messages(gpointer data) {
  handle_buffered_messages(*static_cast<WindowProcess*>(data));
  return G_SOURCE_REMOVE;
}

// Scripts the agent wants in every page before the page's own: its first message when it started
// this window with "--page-scripts". Read before the first page loads, so no page runs without them.
std::vector<std::string> read_page_scripts(WindowProcess& process) {
  char buffer[65536];
  while (true) {
    auto message = process.reader.next();
    if (!message) leave(1, message.error());
    if (*message) {
      const Json& first = **message;
      if (first["type"] != "page-scripts" || !first.contains("scripts") || !first["scripts"].is_array()) {
        leave(1, "the agent's first message is not the page scripts");
      }
      std::vector<std::string> scripts;
      for (const Json& script : first["scripts"]) {
        if (!script.is_string()) leave(1, "a page script is not a text");
        scripts.push_back(script.get<std::string>());
      }
      return scripts;
    }
    const ssize_t got = ::read(process.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) leave(0, "");
    process.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

// ---- the window ---------------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view address = uri != nullptr ? uri : "";
  auto served = address.starts_with(kOriginPrefix)
                    ? process.assets.serve(address.substr(kOriginPrefix.size() - 1))
                    : std::expected<ServedAsset, AssetRefusal>(std::unexpected(AssetRefusal::NotFound));
  const bool ok = served.has_value();
  std::string body =
      ok ? std::move(served->body) : (served.error() == AssetRefusal::BadPath ? "bad path" : "not found");
  const std::string mime = ok ? served->mime_type : "text/plain; charset=utf-8";
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, ok ? 200 : (served.error() == AssetRefusal::BadPath ? 400 : 404),
                                        nullptr);
  // Once a response has headers of its own, WebKit takes the type from them alone and the content type
  // set above is lost; with "nosniff" an untyped style sheet or font is then refused, so the type goes
  // in both.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Closing only hides: the agent keeps running, and it decides when this process ends.
  gtk_widget_hide(widget);
  report_visibility(*static_cast<WindowProcess*>(data));
  return TRUE;
}

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), data);
  send(process, Json{{"type", "painted"}});
}

// Tells the agent once when the first loaded page has reached the screen.
void report_first_paint(WindowProcess& process) {
  if (process.painted_reported || !process.loaded || !gtk_widget_get_visible(process.window)) return;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(process.window)) {
    process.painted_reported = true;
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &process);
    gtk_widget_queue_draw(process.window);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: its events wait until it listens.
    process.page_ready = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    process.loaded = true;
    process.crashes_since_load = 0;
    report_first_paint(process);
  }
}

bool is_web_address(std::string_view uri) {
  const auto scheme_end = uri.find(':');
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, scheme_end));
  for (char& c : scheme) c = g_ascii_tolower(c);
  return (scheme == "http" || scheme == "https") && uri.substr(scheme_end).starts_with("://");
}

void offer_to_browser(WindowProcess& process, std::string_view uri) {
  if (is_web_address(uri) && uri.size() <= kMaxOpenedAddressBytes) {
    send(process, Json{{"type", "open-url"}, {"url", std::string(uri)}});
  }
}

// The window shows the app and nothing else: its own pages load in it, a web address the user opens (a
// link, a drop, a new window) goes to the browser through the agent, and every other address (files,
// data, other schemes) is refused. A foreign page in this window would have no way back to the app.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto& process = *static_cast<WindowProcess*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = raw != nullptr ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kOriginPrefix)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  offer_to_browser(process, uri);
  return TRUE;
}

// A new window the page asks for (window.open) is never made: a web address goes to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  offer_to_browser(*static_cast<WindowProcess*>(data), raw != nullptr ? raw : "");
  return nullptr;
}

// A page process that died leaves an empty window: the app is loaded again, unless it keeps dying
// before its page has loaded, when another try would only crash again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& process = *static_cast<WindowProcess*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  process.page_ready = false;
  if (++process.crashes_since_load > kMaxReloadsWithoutLoad) {
    if (process.crashes_since_load == kMaxReloadsWithoutLoad + 1) {
      std::fprintf(stderr, "pendulite-window: the page's process keeps ending before the page loads\n");
    }
    return;
  }
  webkit_web_view_load_uri(view, kStartUrl);
}

void set_icon(GtkWindow* window) {
  for (const EmbeddedAsset& asset : embedded_icon_assets()) {
    if (asset.path != "pendulite.svg") continue;
    auto svg = decompress_asset(asset);
    if (!svg) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (loader == nullptr) return;
    gdk_pixbuf_loader_set_size(loader, 256, 256);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        gtk_window_set_icon(window, pixbuf);
        gtk_window_set_default_icon(pixbuf);
      }
    }
    g_object_unref(loader);
  }
}

std::string data_folder() {
  const char* data = g_get_user_data_dir();
  return std::string(data) + "/com.brightmaplelabs.pendulite/window";
}

}  // namespace
}  // namespace pendulite

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): nothing to catch it in GTK's process
  using namespace pendulite;
  int fd = -1;
  bool page_scripts_follow = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--link-fd") == 0 && i + 1 < argc) fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--page-scripts") == 0) page_scripts_follow = true;
  }
  if (fd < 0) leave(2, "started without the agent's link; the agent starts this window");
  // The page's processes must not hold the link open: when this process dies, the agent must see it.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) leave(2, "the agent's link is not open");

  g_set_prgname("pendulite");
  g_set_application_name("Pendulite");
  if (gtk_init_check(&argc, &argv) == FALSE) leave(1, "cannot open the display");

  static WindowProcess process;
  process.fd = fd;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &process.desktop_prefers_dark, nullptr);
  process.secret = random_secret();

  const std::string base = data_folder();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory",
      (std::string(g_get_user_cache_dir()) + "/com.brightmaplelabs.pendulite/window").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // One page of local files: no page cache, no memory cache beyond what it needs.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, &process, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(process.secret);
  const char* const allow[] = {"pendulite://localhost/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  if (page_scripts_follow) {
    for (const std::string& page_script : read_page_scripts(process)) {
      WebKitUserScript* added = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, added);
      webkit_user_script_unref(added);
    }
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pendulite", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::pendulite", G_CALLBACK(on_page_message), &process);

  const bool automated = enable_automation_if_asked(context);
  process.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  set_automation_view(process.view);
  g_signal_connect(process.view, "load-changed", G_CALLBACK(on_load_changed), &process);
  g_signal_connect(process.view, "create", G_CALLBACK(on_create), &process);
  g_signal_connect(process.view, "decide-policy", G_CALLBACK(on_decide_policy), &process);
  g_signal_connect(process.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &process);

  process.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(process.window), "Pendulite");
  gtk_window_set_role(GTK_WINDOW(process.window), "main");
  gtk_window_set_default_size(GTK_WINDOW(process.window), 1100, 800);
  set_icon(GTK_WINDOW(process.window));
  gtk_container_add(GTK_CONTAINER(process.window), GTK_WIDGET(process.view));
  g_signal_connect(process.window, "delete-event", G_CALLBACK(on_delete), &process);

  webkit_web_view_load_uri(process.view, kStartUrl);
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_link_readable, &process);
  send(process, Json{{"type", "hello"}, {"version", link::kVersion}});
  // What came with the page scripts is handled once the loop runs.
  if (page_scripts_follow) g_idle_add(handle_early_messages, &process);
  gtk_main();
  return 0;
}
