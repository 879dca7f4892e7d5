/*
 * Runs the main window as a browser tab served from a loopback httplib server that is started on
 * demand. open() posts open_now to the event loop, which mints a one-time secret, makes sure a
 * server runs and opens the browser at its origin with the secret after "#"; the page trades that
 * secret at /session for a session cookie. screen() vets every request before routing, then routes
 * serve the assets, command calls, page events and a Server-Sent Events stream per page. Each
 * server has a keeper thread that stops it once no stream, command or pending arrival remains and
 * the idle time has passed. All shared state is guarded by one mutex, and changed_ is notified
 * after each change so waiting threads re-check it.
 */
#include "browser_main_window.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gzip_assets.hpp"
#include "json/bounded_json.hpp"
#include "page_policy.hpp"
#include "page_scripts.hpp"
#include "web_asset_paths.hpp"

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

// Enough for a page's six connections, its event stream and a few slow commands at once.
constexpr std::size_t kWorkerThreads = 12;
// Passed to httplib as its payload limit, so a request body above 4 MiB never reaches the JSON
// handlers.
constexpr std::size_t kMaxRequestBody = 4 * 1024 * 1024;
// 32 random bytes per secret and session id; base64url makes them 43 characters (256 bits, 42 full
// six-bit groups and 4 bits left over).
constexpr std::size_t kTokenBytes = 32;

// A named "close" event with an empty object, unlike event_message's unnamed data messages, so the
// page tells the two apart.
constexpr std::string_view kCloseMessage = "event: close\ndata: {}\n\n";

// Compact JSON; error_handler_t::replace puts U+FFFD in place of invalid UTF-8 in a string instead
// of throwing.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Unpadded base64url: bits are shifted into a buffer and read out six at a time. Example: the
// single byte 0xFF gives index 63 ('_'), then the 2 leftover bits padded to 48 ('w'), so "_w".
std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
    }
  }
  // The leftover 2 or 4 bits are moved to the top of a six-bit group and padded with zero bits on
  // the right.
  if (bits > 0) text.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
  return text;
}

// One Server-Sent Events message. A line break inside the JSON becomes a new data line, which the
// page's EventSource joins with "\n" again: whitespace to JSON.
std::string event_message(std::string_view event, std::string_view payload_json) {
  // payload_json is pasted in unchecked, so a caller must pass valid JSON; emit checks it with
  // Json::accept first.
  const std::string data =
      R"({"event":)" + dump(Json(std::string(event))) + R"(,"payload":)" + std::string(payload_json) + "}";
  std::string message = "data: ";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' || data[i] == '\n') {
      // A CRLF pair counts as one break, so it does not produce an empty data line.
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      message += "\ndata: ";
    } else {
      message.push_back(data[i]);
    }
  }
  message += "\n\n";
  return message;
}

// Looks through every Cookie header and each ";"-separated pair, dropping leading spaces, and
// returns the value of the first pair whose name matches exactly; values are not trimmed or
// unquoted. With no match the result is nullopt.
std::optional<std::string> cookie_value(const httplib::Request& request, std::string_view name) {
  const std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t n = 0; n < count; ++n) {
    const std::string value = request.get_header_value("Cookie", n);
    std::string_view header = value;
    while (!header.empty()) {
      const std::size_t semicolon = header.find(';');
      std::string_view pair = header.substr(0, semicolon);
      header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == name)
        return std::string(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// Every refusal also closes the connection, so the browser does not reuse it after a refusal.
void refuse(httplib::Response& response, int status, std::string_view text) {
  response.status = status;
  response.set_header("Connection", "close");
  response.set_content(std::string(text), "text/plain; charset=utf-8");
}

// Decides whether a request without a session gets the HTML no-session page (a navigation, or an
// Accept that lists text/html) or a plain-text reply.
bool wants_page(const httplib::Request& request) {
  return request.get_header_value("Sec-Fetch-Mode") == "navigate" ||
         request.get_header_value("Accept").find("text/html") != std::string::npos;
}

// The web client's page with the bridge's script before anything of its own.
std::string with_bridge(std::string page) {
  // Finds the first "<head" (any case) followed by '>', a space or the end of the page, and
  // inserts the tag just after that tag's '>'. "<header" does not match, because its next
  // character is 'e'. With no head tag the script goes at the very start of the page.
  const std::string tag = "<script src=\"" + std::string(kBridgePath) + "\"></script>";
  std::size_t at = 0;
  for (std::size_t i = 0; i + 5 <= page.size(); ++i) {
    std::string head = page.substr(i, 5);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head == "<head" && (i + 5 == page.size() || page[i + 5] == '>' || page[i + 5] == ' ')) {
      const std::size_t close = page.find('>', i);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  page.insert(at, tag);
  return page;
}

// A command call waiting for its answer from the event-loop thread.
class PendingCall {
public:
  // Only the first result is kept; a later finish, such as shutdown's error racing the handler's
  // reply, is ignored.
  void finish(std::expected<std::string, std::string> result) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (result_) return;
      result_ = std::move(result);
    }
    done_.notify_all();
  }
  // Blocks until some thread calls finish, then returns a copy of the result.
  std::expected<std::string, std::string> wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return result_.has_value(); });
    return *result_;
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<std::expected<std::string, std::string>> result_;
};

}  // namespace

// Shared-owned so that tasks posted to the event loop hold only a weak_ptr and do nothing once the
// window is gone.
class BrowserMainWindow::Origin : public std::enable_shared_from_this<BrowserMainWindow::Origin> {
public:
  Origin(EventLoop& loop, UrlOpener& opener, BrowserWindowOptions options)
      : loop_(loop),
        opener_(opener),
        options_(std::move(options)),
        assets_(options_.assets),
        book_(options_.limits, options_.now) {}
  // shutdown may already have run from ~BrowserMainWindow; a second run finds no servers or calls
  // and does nothing more than set closing_ and notify.
  ~Origin() { shutdown(); }
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  void shutdown();
  void request_open();
  void close_pages();
  bool visible();
  std::optional<std::string> url();
  std::uint16_t port();
  std::optional<std::string> last_open_error();
  void emit(std::string_view event, std::string_view payload_json);

  InvokeHandler invoke_handler;
  PageEventHandler page_event_handler;

private:
  struct Server {
    httplib::Server http;
    std::thread listener;
    std::thread keeper;
    std::uint16_t port = 0;
    std::string host;
    std::string origin;
    std::string cookie;
    bool stopping = false;
    // httplib counts the server as running (only then does its stop take), or its listener has ended;
    // both set by the listener thread under the origin's lock.
    bool listening = false;
    bool listener_done = false;
    // Atomic because ensure_server reads it before joining, and the keeper sets it without the
    // lock as its last step.
    std::atomic<bool> finished = false;  // its threads are done: joining the keeper cannot block
  };

  void open_now();
  std::expected<std::string, std::string> make_token();
  std::expected<void, std::string> ensure_server();
  void install_routes(Server& server);
  void keep(Server& server);
  httplib::Server::HandlerResponse screen(const Server& server, const httplib::Request& request,
                                          httplib::Response& response);
  std::optional<std::string> session_of(const Server& server, const httplib::Request& request);
  void serve_asset(const httplib::Request& request, httplib::Response& response);
  void serve_session(Server& server, const httplib::Request& request, httplib::Response& response);
  void serve_invoke(const Server& server, const httplib::Request& request, httplib::Response& response);
  std::optional<std::expected<std::string, std::string>> answer_here(const Server& server,
                                                                     const httplib::Request& request,
                                                                     std::string_view command, const Json& args);
  void serve_emit(const httplib::Request& request, httplib::Response& response);
  void serve_events(Server& server, const httplib::Request& request, httplib::Response& response);
  // Callers hold mutex_: the keeper reads last_activity_ under that lock to compute its idle
  // deadline.
  void touch() { last_activity_ = SteadyClock::now(); }
  bool closing() {
    std::lock_guard<std::mutex> hold(mutex_);
    return closing_;
  }

  EventLoop& loop_;
  UrlOpener& opener_;
  BrowserWindowOptions options_;
  GzipAssetStore assets_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Holds the opening secrets, the sessions and each event stream's queued messages; it is touched
  // only under mutex_.
  SessionBook book_;
  std::unique_ptr<Server> server_;
  // Servers on their way out, joined once they are done or when the window goes.
  std::vector<std::unique_ptr<Server>> retired_;
  // Set once by shutdown and never cleared; after that no server starts and no command is posted.
  bool closing_ = false;
  // Merges open requests made before the event loop gets to open_now into a single open.
  bool open_posted_ = false;
  // The number of command calls waiting for the agent's answer; while it is above zero the keeper
  // does not stop the server.
  std::size_t in_flight_ = 0;
  SteadyClock::time_point last_activity_ = SteadyClock::now();
  // Weak, so calls that have been answered expire; shutdown uses this list to fail the calls still
  // waiting.
  std::vector<std::weak_ptr<PendingCall>> calls_;
  std::optional<std::string> last_open_error_;
};

// Order matters. First, under the lock, it marks closing and takes every server and every waiting
// call. Then it fails those calls, so no worker stays blocked in PendingCall::wait. Then it
// notifies, so keepers leave their loops and event streams end. Last it joins each keeper, which
// stops its server and joins its listener.
void BrowserMainWindow::Origin::shutdown() {
  std::vector<std::unique_ptr<Server>> servers;
  std::vector<std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
    servers = std::move(retired_);
    if (server_) servers.push_back(std::move(server_));
    for (const auto& weak : calls_) {
      if (auto call = weak.lock()) calls.push_back(std::move(call));
    }
    calls_.clear();
  }
  for (const auto& call : calls) call->finish(std::unexpected(std::string("Pendulite is closing its window")));
  changed_.notify_all();
  for (const auto& server : servers) {
    if (server->keeper.joinable()) server->keeper.join();
  }
}

// Several show, focus and un-minimise calls in one turn post a single open_now; open_now clears
// open_posted_ when it runs.
void BrowserMainWindow::Origin::request_open() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // show, focus and un-minimise come together: one turn of the event loop opens one page.
    if (closing_ || open_posted_) return;
    open_posted_ = true;
  }
  // The task holds only a weak reference, so it does nothing if the window was destroyed before
  // the loop ran it.
  loop_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->open_now();
  });
}

// Fails with a text when no random source is configured or the source reports an error; otherwise
// returns 43 base64url characters.
std::expected<std::string, std::string> BrowserMainWindow::Origin::make_token() {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  if (!options_.random) return std::unexpected(std::string("no source of random bytes"));
  if (auto filled = options_.random(bytes); !filled) return std::unexpected(filled.error());
  return base64url(bytes);
}

// Runs on the event-loop thread.
void BrowserMainWindow::Origin::open_now() {
  std::string address;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Cleared first, so an open request made while this runs posts a new open.
    open_posted_ = false;
    if (closing_) return;
    auto secret = make_token();
    // ensure_server must be called with mutex_ held, because it replaces server_ and prunes
    // retired_. A failure is recorded in last_open_error_ and no browser is opened.
    auto started = secret ? ensure_server() : std::unexpected(secret.error());
    if (!started) {
      last_open_error_ = started.error();
      return;
    }
    book_.add_secret(*secret);
    touch();
    // The secret travels in the fragment, which a browser does not send with its request for "/".
    address = server_->origin + "/#" + *secret;
  }
  // Wakes the keeper to re-check now that it has a new secret and fresh activity.
  changed_.notify_all();
  // The browser is started without the lock: it may take a moment.
  if (auto opened = opener_.open_url(address); !opened) {
    std::lock_guard<std::mutex> hold(mutex_);
    last_open_error_ = opened.error();
  } else {
    std::lock_guard<std::mutex> hold(mutex_);
    last_open_error_.reset();
  }
}

// Needs mutex_ held. It keeps a server that is running and not stopping. A stopping server is
// moved to retired_ and a new one is bound, so the event loop never waits for the old one to stop.
std::expected<void, std::string> BrowserMainWindow::Origin::ensure_server() {
  if (server_ && !server_->stopping) return {};
  // A server on its way out is left to finish on its own thread; the event loop never waits for it.
  if (server_) retired_.push_back(std::move(server_));
  std::erase_if(retired_, [](const std::unique_ptr<Server>& old) {
    if (!old->finished) return false;
    // Blocks at most briefly: finished is set only after the listener has been joined, as the
    // keeper's last step.
    old->keeper.join();
    return true;
  });
  auto server = std::make_unique<Server>();
  httplib::Server& http = server->http;
  // httplib makes its task queue on the listener thread once it counts itself running, and calls
  // nothing else there before it accepts: the moment to tell the keeper that a stop would now take.
  http.new_task_queue = [this, raw = server.get()] {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      raw->listening = true;
    }
    changed_.notify_all();
    // Workers for request handlers; a handler blocked on a command or an event stream keeps its
    // worker until it ends.
    return new httplib::ThreadPool(kWorkerThreads);
  };
  // Idle keep-alive connections close after 2 s; a read or write that stalls for 5 s is dropped.
  http.set_keep_alive_timeout(2);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_payload_max_length(kMaxRequestBody);
  // Sent with every response; serve_asset swaps this Content-Security-Policy for a per-page one on
  // HTML.
  http.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });
  const int port = http.bind_to_any_port("127.0.0.1");
  if (port <= 0 || port > 65535) return std::unexpected(std::string("cannot listen on the loopback interface"));
  server->port = static_cast<std::uint16_t>(port);
  server->host = "127.0.0.1:" + std::to_string(port);
  server->origin = "http://" + server->host;
  // Cookies ignore ports: a name of this port's own keeps another agent's origin from replacing it.
  server->cookie = "pendulite_" + std::to_string(port);
  install_routes(*server);
  touch();
  Server* raw = server.get();
  // Returns when stop takes or listening fails; listener_done lets the keeper's final wait end
  // even if httplib never counted itself running.
  raw->listener = std::thread([this, raw] {
    raw->http.listen_after_bind();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      raw->listener_done = true;
    }
    changed_.notify_all();
  });
  // The keeper owns the server's end of life: it stops the server and joins its listener.
  raw->keeper = std::thread([this, raw] { keep(*raw); });
  // The raw pointers held by the threads and routes stay valid because the Server stays on the
  // heap, moving only between server_ and retired_, until its keeper is joined.
  server_ = std::move(server);
  return {};
}

// Waits with no deadline while a stream is open or a command is in flight, then until pending
// arrivals expire, then until last_activity_ + idle_stop. Any touch moves that deadline, and each
// wake re-checks everything. closing_ ends the loop at once.
void BrowserMainWindow::Origin::keep(Server& server) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      if (book_.open_streams() > 0 || in_flight_ > 0) {
        changed_.wait(lock);
        continue;
      }
      // An opening address handed to the browser, or a page that has its session and is loading,
      // keeps the origin up until it expires.
      if (const auto pending = book_.arrivals_pending()) {
        changed_.wait_for(lock, *pending);
        continue;
      }
      const auto deadline = last_activity_ + options_.idle_stop;
      if (SteadyClock::now() >= deadline) break;
      changed_.wait_until(lock, deadline);
    }
    // From here emit, url, port and visible treat the server as gone, event streams return false,
    // and the next open_now starts a new server.
    server.stopping = true;
    changed_.notify_all();
    // A stop before the listener has begun would be lost and leave it listening for good: wait for it
    // to begin (a moment after start at most) or to have ended.
    changed_.wait(lock, [&] { return server.listening || server.listener_done; });
  }
  // Done without the lock: the listener and the handlers it waits for need mutex_ to finish.
  server.http.stop();
  if (server.listener.joinable()) server.listener.join();
  // Set last, so a join by ensure_server or shutdown only waits for this thread to return.
  server.finished = true;
}

// The pre-routing hook for every request, checked in order: Host, Origin, Sec-Fetch-Site, method
// and content type, then the session. Handled ends the request with the refusal; Unhandled passes
// it on to the routes.
httplib::Server::HandlerResponse BrowserMainWindow::Origin::screen(const Server& server,
                                                                   const httplib::Request& request,
                                                                   httplib::Response& response) {
  using Handled = httplib::Server::HandlerResponse;
  // Only this address: a name that resolves here (DNS rebinding) or another spelling of it is refused.
  if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != server.host) {
    // For example "Host: localhost:51234" is refused even though it reaches the same socket.
    refuse(response, 421, "This server answers only " + server.host + ".");
    return Handled::Handled;
  }
  const std::size_t origins = request.get_header_value_count("Origin");
  // A GET may omit Origin, but a request that sends one must name exactly this origin, once.
  if (origins > 1 || (origins == 1 && request.get_header_value("Origin") != server.origin)) {
    refuse(response, 403, "Requests from other origins are refused.");
    return Handled::Handled;
  }
  // Other ports of 127.0.0.1 are the same site to a browser, so their pages' requests are refused too.
  const std::string site = request.get_header_value("Sec-Fetch-Site");
  // "none" is a navigation the user started (typed address, bookmark); the header is empty when
  // the browser does not send it.
  if (!site.empty() && site != "same-origin" && site != "none") {
    refuse(response, 403, "Requests from other sites are refused.");
    return Handled::Handled;
  }
  if (request.method == "POST") {
    if (origins == 0) {
      refuse(response, 403, "A request without an Origin is refused.");
      return Handled::Handled;
    }
    const std::string type = request.get_header_value("Content-Type");
    // A plain HTML form cannot send application/json, and a parameter such as "; charset=utf-8" is
    // allowed after it.
    if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
      refuse(response, 415, "Only JSON is accepted.");
      return Handled::Handled;
    }
  } else if (request.method != "GET" && request.method != "HEAD") {
    refuse(response, 405, "Method not allowed.");
    return Handled::Handled;
  }
  // Only "/", the bootstrap script and POST /session work without a session; the bridge script,
  // assets, /invoke, /emit and /events all need the cookie.
  const bool open_path = (request.method != "POST" && (request.path == "/" || request.path == kBootstrapPath)) ||
                         (request.method == "POST" && request.path == "/session");
  if (!open_path && !session_of(server, request)) {
    response.status = 401;
    response.set_header("Connection", "close");
    if (request.method == "GET" && wants_page(request)) {
      response.set_content(std::string(kNoSessionPage), "text/html; charset=utf-8");
    } else {
      response.set_content("This page has no session.", "text/plain; charset=utf-8");
    }
    return Handled::Handled;
  }
  return Handled::Unhandled;
}

std::optional<std::string> BrowserMainWindow::Origin::session_of(const Server& server,
                                                                 const httplib::Request& request) {
  // The cookie is looked up under this port's name; an id the book does not know counts as no
  // session.
  auto id = cookie_value(request, server.cookie);
  if (!id) return std::nullopt;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!book_.has_session(*id)) return std::nullopt;
  return id;
}

// Each route captures the Server by raw pointer, which lives as long as the server. httplib tries
// GET routes in the order they were added, so the catch-all asset route goes last.
void BrowserMainWindow::Origin::install_routes(Server& server) {
  Server* raw = &server;
  httplib::Server& http = server.http;
  http.set_pre_routing_handler([this, raw](const httplib::Request& request, httplib::Response& response) {
    return screen(*raw, request, response);
  });
  http.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kBootstrapPage), "text/html; charset=utf-8");
  });
  http.Get(std::string(kBootstrapPath), [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kBootstrapScript), "text/javascript; charset=utf-8");
  });
  http.Get(std::string(kBridgePath), [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kBridgeScript), "text/javascript; charset=utf-8");
  });
  http.Post("/session", [this, raw](const httplib::Request& request, httplib::Response& response) {
    serve_session(*raw, request, response);
  });
  http.Post("/invoke", [this, raw](const httplib::Request& request, httplib::Response& response) {
    serve_invoke(*raw, request, response);
  });
  http.Post("/emit",
            [this](const httplib::Request& request, httplib::Response& response) { serve_emit(request, response); });
  http.Get("/events", [this, raw](const httplib::Request& request, httplib::Response& response) {
    serve_events(*raw, request, response);
  });
  http.Get(R"(/.*)",
           [this](const httplib::Request& request, httplib::Response& response) { serve_asset(request, response); });
}

void BrowserMainWindow::Origin::serve_asset(const httplib::Request& request, httplib::Response& response) {
  // The target as sent, decoded once here (the server's own path is decoded already).
  const GzipAsset* asset = assets_.lookup(request.target.empty() ? request.path : request.target);
  if (asset == nullptr) {
    refuse(response, 404, "Not found.");
    return;
  }
  const std::string type(mime_type_for(asset->path));
  // The body differs by Accept-Encoding, so caches must key on it.
  response.set_header("Vary", "Accept-Encoding");
  const bool page = type.rfind("text/html", 0) == 0;
  // Non-HTML assets go out as stored gzip when the client accepts it. HTML is always inflated,
  // because the bridge tag must be inserted and the page's policy computed from the final text.
  if (!page && accepts_gzip(request.get_header_value("Accept-Encoding"))) {
    // Sent as stored; a provider with a length is never compressed a second time by the server.
    response.set_header("Content-Encoding", "gzip");
    // The provider serves slices of the stored bytes by offset; httplib asks for lengths within
    // the size given.
    const std::span<const unsigned char> bytes = asset->gzip;
    response.set_content_provider(bytes.size(), type,
                                  [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
                                  });
    return;
  }
  auto plain = inflate_asset(*asset);
  if (!plain) {
    refuse(response, 500, "The embedded file is damaged.");
    return;
  }
  if (!page) {
    response.set_content(*plain, type);
    return;
  }
  std::string body = with_bridge(std::move(*plain));
  // The page's own scripts are allowed by their hashes, in place of the policy every response gets.
  response.headers.erase("Content-Security-Policy");
  response.set_header("Content-Security-Policy", page_content_security_policy(body));
  response.set_content(body, type);
}

void BrowserMainWindow::Origin::serve_session(Server& server, const httplib::Request& request,
                                              httplib::Response& response) {
  // Expects {"secret": "<text>"}. The session id is made before taking the lock, and a secret can
  // be redeemed only once, so a second POST with the same secret gets 403.
  const auto body = parse_json_bounded<Json>(request.body);
  if (!body || !body->is_object() || !body->contains("secret") || !(*body)["secret"].is_string()) {
    refuse(response, 400, "The request needs the secret of the opening address.");
    return;
  }
  auto id = make_token();
  if (!id) {
    refuse(response, 500, id.error());
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!book_.redeem_secret((*body)["secret"].get<std::string>())) {
      refuse(response, 403, "This opening address has expired or was used already.");
      return;
    }
    book_.add_session(*id);
    // The newest page is the window: the older ones are asked to close.
    book_.tell_streams(std::string(kCloseMessage), *id);
    touch();
  }
  changed_.notify_all();
  response.status = 204;
  // No Max-Age or Expires, so the browser keeps it for its session only; SameSite=Strict and
  // HttpOnly keep it out of cross-site requests and page scripts.
  response.set_header("Set-Cookie", server.cookie + "=" + *id + "; Path=/; HttpOnly; SameSite=Strict");
}

// The desktop window answers four calls about itself without the agent; a browser tab can do little
// of what they ask, but the page gets the same answers.
std::optional<std::expected<std::string, std::string>> BrowserMainWindow::Origin::answer_here(
    const Server& server, const httplib::Request& request, std::string_view command, const Json& args) {
  // Returns nullopt for every other command, which then goes to the agent. The answers are JSON
  // texts; "null" means done.
  if (command == "show_window" || command == "focus_window") return std::string("null");
  if (command == "hide_window") {
    // Only the caller's own page is told to close; other sessions keep their streams.
    if (const auto id = session_of(server, request)) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        book_.tell_session(std::string(kCloseMessage), *id);
      }
      changed_.notify_all();
    }
    return std::string("null");
  }
  if (command == "set_window_theme") {
    // The tab follows the browser's own light or dark setting; the page styles itself.
    const auto theme = args.is_object() ? args.find("theme") : args.end();
    // Args must be an object whose theme is null, "light" or "dark". For example {"theme":"blue"},
    // a missing theme or non-object args give the error.
    if (theme == args.end() || !(theme->is_null() || *theme == "light" || *theme == "dark")) {
      return std::unexpected(
          std::string(R"(invalid args for command set_window_theme: `theme` must be "light", "dark" or null)"));
    }
    return std::string("null");
  }
  return std::nullopt;
}

void BrowserMainWindow::Origin::serve_invoke(const Server& server, const httplib::Request& request,
                                             httplib::Response& response) {
  // Expects {"command": "<name>", "args": <any>}; missing or null args reach the agent as "{}".
  const auto body = parse_json_bounded<Json>(request.body);
  if (!body || !body->is_object() || !body->contains("command") || !(*body)["command"].is_string()) {
    refuse(response, 400, "The call needs a command name.");
    return;
  }
  std::string command = (*body)["command"].get<std::string>();
  const auto args = body->find("args");
  std::string args_json = args == body->end() || args->is_null() ? std::string("{}") : dump(*args);
  // Wraps the result: {"ok":true,"value":<result>} only when the result is valid JSON, otherwise
  // {"ok":false,"error":"..."}. For example "42" gives value 42, while "abc" gives the error "the
  // agent's answer is not JSON".
  const auto reply = [&](const std::expected<std::string, std::string>& result) {
    std::string answer;
    if (result && Json::accept(*result)) {
      answer = R"({"ok":true,"value":)" + *result + "}";
    } else {
      const std::string error = result ? std::string("the agent's answer is not JSON") : result.error();
      answer = R"({"ok":false,"error":)" + dump(Json(error)) + "}";
    }
    response.set_content(answer, "application/json");
  };
  // answer_here gets an empty object when args is missing but a JSON null when args is null, and a
  // null fails the set_window_theme check.
  if (auto here = answer_here(server, request, command, args == body->end() ? Json::object() : *args)) {
    reply(*here);
    return;
  }

  // Registered under the lock so shutdown can fail it. Expired entries are pruned first, and
  // in_flight_ keeps the keeper from stopping the server while the call waits.
  auto call = std::make_shared<PendingCall>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closing_) {
      refuse(response, 503, "Pendulite is closing its window.");
      return;
    }
    std::erase_if(calls_, [](const std::weak_ptr<PendingCall>& weak) { return weak.expired(); });
    calls_.push_back(call);
    ++in_flight_;
  }
  // Commands run on the agent's event-loop thread; this thread only waits for the answer.
  loop_.post([weak = weak_from_this(), command = std::move(command), args_json = std::move(args_json), call]() mutable {
    auto self = weak.lock();
    if (!self || self->closing()) {
      call->finish(std::unexpected(std::string("Pendulite is closing its window")));
      return;
    }
    if (!self->invoke_handler) {
      call->finish(std::unexpected(std::string("no command handler")));
      return;
    }
    self->invoke_handler(std::move(command), std::move(args_json),
                         [call](std::expected<std::string, std::string> result) { call->finish(std::move(result)); });
  });
  // This worker thread blocks until the agent answers or shutdown fails the call.
  const auto result = call->wait();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The idle deadline counts from the answer, not from the request.
    --in_flight_;
    touch();
  }
  changed_.notify_all();
  reply(result);
}

// Expects {"event": "<name>", "payload": <any>}, where a missing payload becomes "null". The 204
// goes back before the handler runs, and the event is dropped if the window is closing by then.
void BrowserMainWindow::Origin::serve_emit(const httplib::Request& request, httplib::Response& response) {
  const auto body = parse_json_bounded<Json>(request.body);
  if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
    refuse(response, 400, "The event needs a name.");
    return;
  }
  std::string event = (*body)["event"].get<std::string>();
  const auto payload = body->find("payload");
  std::string payload_json = payload == body->end() ? std::string("null") : dump(*payload);
  loop_.post([weak = weak_from_this(), event = std::move(event), payload_json = std::move(payload_json)]() mutable {
    auto self = weak.lock();
    if (self && !self->closing() && self->page_event_handler) {
      self->page_event_handler(std::move(event), std::move(payload_json));
    }
  });
  response.status = 204;
}

void BrowserMainWindow::Origin::serve_events(Server& server, const httplib::Request& request,
                                             httplib::Response& response) {
  const auto id = session_of(server, request);
  std::optional<StreamId> stream;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // open_stream may refuse the session; that, a lost session or closing all end in the same 503.
    if (id && !closing_) stream = book_.open_stream(*id);
    touch();
  }
  if (!stream) {
    refuse(response, 503, "Too many pages are open.");
    return;
  }
  changed_.notify_all();
  Server* raw = &server;
  const StreamId opened = *stream;
  bool first = true;
  // httplib calls the provider again each time it returns true. Each call sends at most one batch
  // of queued messages; a false return or sink.done ends the stream, and the release callback then
  // runs.
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, raw, opened, first](std::size_t, httplib::DataSink& sink) mutable {
        std::string out;
        bool ended = false;
        if (first) {
          // Something at once, so the page's EventSource opens without waiting for an event.
          first = false;
          // An SSE retry field: the browser waits 2000 ms before reconnecting if the stream drops.
          out = "retry: 2000\n\n";
        }
        {
          std::unique_lock<std::mutex> lock(mutex_);
          const auto ready = [&] { return closing_ || raw->stopping || book_.has_work(opened); };
          // The first call does not wait, so the retry line goes out at once. Later calls wait up
          // to keep_alive for closing, stopping or queued work.
          if (out.empty()) changed_.wait_for(lock, options_.keep_alive, ready);
          if (closing_ || raw->stopping) return false;
          auto batch = book_.take(opened);
          for (const std::string& message : batch.messages) out += message;
          ended = batch.ended;
        }
        if (out.empty()) {
          // Nothing to say: a comment line shows whether the page is still there.
          if (!sink.is_writable()) return false;
          out = ": keep-alive\n\n";
        }
        if (!sink.write(out.data(), out.size())) return false;
        // The book has marked this stream ended, for example after a close message; the batch is
        // written first, then the response completes.
        if (ended) sink.done();
        return true;
      },
      [this, opened](bool) {
        {
          // Removing the stream lowers open_streams, which lets the keeper start its idle
          // countdown.
          std::lock_guard<std::mutex> hold(mutex_);
          book_.close_stream(opened);
          touch();
        }
        changed_.notify_all();
      });
}

void BrowserMainWindow::Origin::close_pages() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // nullopt leaves no session out, so every open page is asked to close.
    book_.tell_streams(std::string(kCloseMessage), std::nullopt);
  }
  changed_.notify_all();
}

void BrowserMainWindow::Origin::emit(std::string_view event, std::string_view payload_json) {
  // The agent's own JSON; a text that is not JSON would break the page's reading of the stream.
  if (!Json::accept(payload_json)) return;
  const std::string message = event_message(event, payload_json);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!server_ || server_->stopping) return;
    book_.broadcast(message);
  }
  changed_.notify_all();
}

bool BrowserMainWindow::Origin::visible() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A page counts as visible while its event stream is open; a page still loading is not.
  return server_ && !server_->stopping && book_.open_streams() > 0;
}

std::optional<std::string> BrowserMainWindow::Origin::url() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!server_ || server_->stopping || book_.open_streams() == 0) return std::nullopt;
  // The address is always the app's root under this origin, not the page the tab is showing.
  return server_->origin + "/app/";
}

std::uint16_t BrowserMainWindow::Origin::port() {
  std::lock_guard<std::mutex> hold(mutex_);
  // 0 while no server runs or the running one is stopping.
  return server_ && !server_->stopping ? server_->port : 0;
}

std::optional<std::string> BrowserMainWindow::Origin::last_open_error() {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_open_error_;
}

BrowserMainWindow::BrowserMainWindow(EventLoop& loop, UrlOpener& opener, BrowserWindowOptions options)
    : origin_(std::make_shared<Origin>(loop, opener, std::move(options))) {}

// Stops and joins the threads here, even if a posted task holds the Origin a moment longer.
BrowserMainWindow::~BrowserMainWindow() { origin_->shutdown(); }

void BrowserMainWindow::open() { origin_->request_open(); }
void BrowserMainWindow::hide() { origin_->close_pages(); }
bool BrowserMainWindow::is_visible() { return origin_->visible(); }
std::optional<std::string> BrowserMainWindow::page_url() { return origin_->url(); }

std::expected<std::string, std::string> BrowserMainWindow::run_script(std::string_view) {
  // This window cannot run scripts in the page, so every call fails with this text.
  return std::unexpected(std::string("not available in the browser window"));
}

void BrowserMainWindow::emit(std::string_view event, std::string_view payload_json) {
  origin_->emit(event, payload_json);
}
// Written without a lock and read by tasks on the event-loop thread, which is why the interface
// sets the handlers before the loop runs.
void BrowserMainWindow::set_invoke_handler(InvokeHandler handler) { origin_->invoke_handler = std::move(handler); }
void BrowserMainWindow::set_page_event_handler(PageEventHandler handler) {
  origin_->page_event_handler = std::move(handler);
}
std::uint16_t BrowserMainWindow::port() { return origin_->port(); }
std::optional<std::string> BrowserMainWindow::last_open_error() { return origin_->last_open_error(); }

}  // namespace pendulite
