#include "linux/window_process_main_window.hpp"

#include "linux/companion_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "thread/agent_thread.hpp"
#include "window_link/link_protocol.hpp"

extern char** environ;

namespace pendulite {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxOpenedAddressBytes = 64 * 1024;
// A page has a few dozen calls out at most (each service request asks for the token first).
constexpr int kMaxCallsInFlight = 256;

// One window process and its end of the socket pair.
struct Link {
  int fd = -1;
  pid_t pid = 0;
  std::uint64_t generation = 0;
  std::mutex write_mutex;
  std::condition_variable writable;
  std::string outgoing;       // under write_mutex
  std::size_t in_flight = 0;  // bytes the writer is handing over; under write_mutex
  bool dropped = false;       // under write_mutex
  int calls_in_flight = 0;    // under write_mutex
  std::size_t max_outgoing = 0;
  std::mutex pending_mutex;
  std::map<std::int64_t, std::shared_ptr<std::promise<Json>>> pending;
  std::int64_t next_id = 1;
  bool closed = false;
  // Set once the window has greeted: it started and spoke the link's language.
  std::atomic<bool> greeted{false};
  // Set when it was cut off for not reading: a show it missed is not tried again on another.
  std::atomic<bool> stopped_reading{false};

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (fd >= 0) ::close(fd);
  }

  // Never blocks: what the socket does not take at once waits in the outgoing buffer, which the link's
  // writer thread empties as the window reads. A window that lets the buffer pass its bound has stopped
  // reading: its link is cut (which ends it) and the next show starts another. False when the message
  // will not reach the window.
  bool send(const Json& message) {
    const std::string frame = link::encode_frame(message);
    std::lock_guard<std::mutex> hold(write_mutex);
    if (dropped) return false;
    std::string_view rest = frame;
    if (outgoing.empty() && in_flight == 0) {
      while (!rest.empty()) {
        const ssize_t written = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
          rest.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
          continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          // The window has gone; its reader tells the loop.
          cut_locked();
          return false;
        }
      }
      if (rest.empty()) return true;
    }
    if (outgoing.size() + in_flight + rest.size() > max_outgoing) {
      stopped_reading = true;
      std::fprintf(stderr,
                   "pendulite: the window stopped reading what the agent sends; it is ended and starts "
                   "again when it is next shown\n");
      cut_locked();
      return false;
    }
    outgoing.append(rest);
    writable.notify_all();
    return true;
  }
  void cut() {
    std::lock_guard<std::mutex> hold(write_mutex);
    cut_locked();
  }

  // The writer thread: hands the outgoing buffer to the socket, waiting for the window to read.
  void write_out() {
    std::unique_lock<std::mutex> hold(write_mutex);
    while (true) {
      writable.wait(hold, [this] { return dropped || !outgoing.empty(); });
      if (dropped) return;
      std::string chunk;
      chunk.swap(outgoing);
      in_flight = chunk.size();
      hold.unlock();
      // No time limit: the bound on the buffer, not the clock, decides when a window has stopped reading.
      const auto written = link::write_all(fd, chunk, -1);
      hold.lock();
      in_flight = 0;
      if (!written) {
        cut_locked();
        return;
      }
    }
  }

  // Asks the window and waits for its answer; none when it closes or does not answer in time.
  std::optional<Json> ask(Json message, std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    {
      std::lock_guard<std::mutex> hold(pending_mutex);
      if (closed) return std::nullopt;
      message["id"] = next_id;
      pending.emplace(next_id++, answer);
    }
    send(message);
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    Json result = future.get();
    if (result.is_null()) return std::nullopt;
    return result;
  }

  void answer(const Json& message) {
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return;
    std::lock_guard<std::mutex> hold(pending_mutex);
    const auto waiting = pending.find(id->get<std::int64_t>());
    if (waiting == pending.end()) return;
    waiting->second->set_value(message);
    pending.erase(waiting);
  }

  // Whether the reader has seen the window's end (its link closed, or it spoke nonsense).
  bool is_closed() {
    std::lock_guard<std::mutex> hold(pending_mutex);
    return closed;
  }

  // Calls of the window not yet answered. Past the bound its link is not read until answers go out, so a
  // window that floods calls cannot fill the agent's event loop with them.
  void call_started() {
    std::lock_guard<std::mutex> hold(write_mutex);
    ++calls_in_flight;
  }
  void call_answered() {
    std::lock_guard<std::mutex> hold(write_mutex);
    --calls_in_flight;
    writable.notify_all();
  }
  void wait_for_room_for_calls() {
    std::unique_lock<std::mutex> hold(write_mutex);
    writable.wait(hold, [this] { return dropped || calls_in_flight < kMaxCallsInFlight; });
  }

  void cut_locked() {
    dropped = true;
    writable.notify_all();
    ::shutdown(fd, SHUT_RDWR);
  }

  void close_pending() {
    std::lock_guard<std::mutex> hold(pending_mutex);
    closed = true;
    for (auto& [id, waiting] : pending) waiting->set_value(Json());
    pending.clear();
  }
};

}  // namespace

struct WindowProcessMainWindow::Core : std::enable_shared_from_this<Core> {
  Core(EventLoop& event_loop, WindowProcessOptions opts) : loop(event_loop), options(std::move(opts)) {}

  EventLoop& loop;
  WindowProcessOptions options;
  InvokeHandler invoke;
  PageEventHandler page_event;
  std::function<void()> painted;
  std::function<void(std::string)> open_url;

  std::mutex mutex;
  std::shared_ptr<Link> link;  // under mutex
  std::uint64_t next_generation = 1;

  // Event-loop thread only.
  bool visible = false;
  guint linger_source = 0;
  // The window a show went to that has not yet said it is visible, and whether that show may be tried once
  // more: a window can die just after a show was written to it, and that show must not be lost.
  std::uint64_t unconfirmed_show = 0;
  bool may_retry_show = false;

  std::shared_ptr<Link> current() {
    std::lock_guard<std::mutex> hold(mutex);
    return link;
  }

  std::shared_ptr<Link> start();
  void forget(std::uint64_t generation);
  void run_operation(const std::string& op);
  void on_visibility(std::uint64_t generation, bool now_visible);
  void on_link_closed(std::uint64_t generation);
  void arm_linger();
  void cancel_linger();
  void on_linger(std::uint64_t generation);
  void post(std::function<void(Core&)> work) {
    loop.post([weak = weak_from_this(), work = std::move(work)] {
      if (auto core = weak.lock()) work(*core);
    });
  }
};

namespace {

using Core = WindowProcessMainWindow::Core;

// Only an http or https address with a host goes from the window to the browser: the window's page is
// not trusted to choose what the desktop opens.
bool is_web_address(const std::string& url) {
  if (url.size() > kMaxOpenedAddressBytes) return false;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool web = scheme != nullptr &&
                   (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                   host != nullptr && *host != '\0';
  g_uri_unref(parsed);
  return web;
}

void reap(pid_t pid) {
  if (pid <= 0) return;
  // A window told to go ends at once; one that does not is ended after a grace period.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// What the window says, handled on the reader thread; false when the link must close.
bool on_window_message(const std::shared_ptr<Link>& link, const std::weak_ptr<WindowProcessMainWindow::Core>& weak,
                       Json message, std::string& failure) {
  const std::string type = message["type"].get<std::string>();
  auto core = weak.lock();
  if (!core) return false;
  const std::uint64_t generation = link->generation;
  if (type == "hello") {
    if (message.value("version", 0) != link::kVersion) {
      failure = "the window speaks another link version";
      return false;
    }
    link->greeted = true;
  } else if (type == "result") {
    link->answer(message);
  } else if (type == "invoke") {
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) {
      failure = "a call from the window without an id";
      return false;
    }
    std::weak_ptr<Link> weak_link = link;
    InvokeReply reply = [weak_link, id = id->get<std::int64_t>()](std::expected<std::string, std::string> result) {
      auto target = weak_link.lock();
      if (!target) return;
      Json answer{{"type", "answer"}, {"id", id}, {"ok", result.has_value()}};
      if (result) {
        Json value = Json::parse(*result, nullptr, false);
        answer["value"] = value.is_discarded() ? Json() : std::move(value);
      } else {
        answer["error"] = result.error();
      }
      target->send(answer);
      target->call_answered();
    };
    link->call_started();
    const auto command = message.find("command");
    const auto args = message.find("args");
    if (command == message.end() || !command->is_string() || args == message.end() || !args->is_object()) {
      reply(std::unexpected(std::string("a call needs a command name and an object of arguments")));
      return true;
    }
    core->post([command = command->get<std::string>(), args = args->dump(), reply](Core& self) mutable {
      if (!self.invoke) {
        reply(std::unexpected(std::string("the agent is not ready for commands")));
        return;
      }
      self.invoke(std::move(command), std::move(args), std::move(reply));
    });
  } else if (type == "emit") {
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string()) return true;
    core->post([event = event->get<std::string>(), payload = message.value("payload", Json()).dump()](Core& self) {
      if (self.page_event) self.page_event(event, payload);
    });
  } else if (type == "visibility") {
    const bool now_visible = message.value("visible", false);
    core->post([generation, now_visible](Core& self) { self.on_visibility(generation, now_visible); });
  } else if (type == "open-url") {
    const auto url = message.find("url");
    if (url == message.end() || !url->is_string() || !is_web_address(url->get<std::string>())) return true;
    core->post([url = url->get<std::string>()](Core& self) {
      if (self.open_url) self.open_url(url);
    });
  } else if (type == "painted") {
    core->post([](Core& self) {
      if (self.painted) self.painted();
    });
  }
  return true;
}

void read_link(std::shared_ptr<Link> link, std::weak_ptr<WindowProcessMainWindow::Core> weak) {
  {
    link::FrameReader reader;
    std::string failure;
    std::vector<char> buffer(65536);
    bool open = true;
    while (open) {
      link->wait_for_room_for_calls();
      const ssize_t got = ::read(link->fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      while (open) {
        auto message = reader.next();
        if (!message) {
          failure = message.error();
          open = false;
        } else if (!*message) {
          break;
        } else {
          open = on_window_message(link, weak, std::move(**message), failure);
        }
      }
    }
    if (!failure.empty()) std::fprintf(stderr, "pendulite: the window's link closed: %s\n", failure.c_str());
  }
  link->close_pending();
  link->cut();
  std::function<void()> ended;
  if (auto core = weak.lock()) {
    core->post(
        [generation = link->generation](WindowProcessMainWindow::Core& self) { self.on_link_closed(generation); });
    ended = core->options.process_ended;
  }
  reap(link->pid);
  link.reset();
  if (ended) ended();
}

}  // namespace

std::shared_ptr<Link> WindowProcessMainWindow::Core::start() {
  std::lock_guard<std::mutex> hold(mutex);
  // A link whose window has ended is replaced at once, before the loop hears of its end: a show must
  // never go to a window that is gone.
  if (link && !link->is_closed()) return link;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  int child_end = pair[1];
  if (child_end == link::kChildFd) {
    // dup2 onto itself would keep close-on-exec set.
    child_end = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_end, link::kChildFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string executable = options.executable.string();
  const std::string fd_text = std::to_string(link::kChildFd);
  const bool with_scripts = !options.page_scripts.empty();
  char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("--link-fd"),
                  const_cast<char*>(fd_text.c_str()), with_scripts ? const_cast<char*>("--page-scripts") : nullptr,
                  nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(child_end);
  if (spawned != 0) {
    ::close(pair[0]);
    std::fprintf(stderr, "pendulite: cannot start the window: %s\n", std::strerror(spawned));
    return nullptr;
  }
  auto started = std::make_shared<Link>();
  started->fd = pair[0];
  started->pid = pid;
  started->generation = next_generation++;
  started->max_outgoing = options.max_outgoing_bytes;
  // The window reads these before it loads its first page.
  if (with_scripts) started->send(Json{{"type", "page-scripts"}, {"scripts", options.page_scripts}});
  start_detached_thread("window link", [started, weak = weak_from_this()] { read_link(started, weak); });
  start_detached_thread("window write", [started] { started->write_out(); });
  link = started;
  return started;
}

void WindowProcessMainWindow::Core::run_operation(const std::string& op) {
  const bool brings_up = op != "hide";
  std::shared_ptr<Link> target = brings_up ? start() : current();
  if (!target) return;
  const Json message{{"type", "op"}, {"op", op}};
  if (!target->send(message) && brings_up) {
    // The window died before its reader noticed: this request starts the next one instead of being lost.
    forget(target->generation);
    target = start();
    if (!target || !target->send(message)) return;
  }
  if (op == "show") {
    unconfirmed_show = target->generation;
    may_retry_show = true;
  }
  visible = brings_up;
  if (brings_up) {
    cancel_linger();
  } else {
    arm_linger();
  }
}

void WindowProcessMainWindow::Core::on_visibility(std::uint64_t generation, bool now_visible) {
  auto target = current();
  if (!target || target->generation != generation) return;
  if (now_visible && unconfirmed_show == generation) unconfirmed_show = 0;
  visible = now_visible;
  if (now_visible) {
    cancel_linger();
  } else {
    arm_linger();
  }
}

void WindowProcessMainWindow::Core::forget(std::uint64_t generation) {
  std::lock_guard<std::mutex> hold(mutex);
  if (link && link->generation == generation) link.reset();
}

void WindowProcessMainWindow::Core::on_link_closed(std::uint64_t generation) {
  bool greeted = false;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!link || link->generation != generation) return;
    greeted = link->greeted && !link->stopped_reading;
    link.reset();
  }
  visible = false;
  cancel_linger();
  // A show written to a window that then died unseen goes to a new one, once. A window that never
  // greeted is broken rather than unlucky, and starting it again would only fail again; one cut off for
  // not reading waits for the next show.
  if (unconfirmed_show == generation && may_retry_show && greeted) {
    may_retry_show = false;
    auto next = start();
    if (next && next->send(Json{{"type", "op"}, {"op", "show"}})) {
      unconfirmed_show = next->generation;
      visible = true;
    }
  }
}

namespace {
struct LingerTicket {
  std::weak_ptr<WindowProcessMainWindow::Core> core;
  std::uint64_t generation;
};
}  // namespace

void WindowProcessMainWindow::Core::arm_linger() {
  cancel_linger();
  auto target = current();
  if (!target) return;
  const auto ms = static_cast<guint>(std::max<std::int64_t>(0, options.hidden_lifetime.count()));
  linger_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        const auto* ticket = static_cast<LingerTicket*>(data);
        if (auto core = ticket->core.lock()) {
          core->linger_source = 0;
          core->on_linger(ticket->generation);
        }
        return G_SOURCE_REMOVE;
      },
      new LingerTicket{weak_from_this(), target->generation},
      [](gpointer data) { delete static_cast<LingerTicket*>(data); });
}

void WindowProcessMainWindow::Core::cancel_linger() {
  if (linger_source != 0) g_source_remove(linger_source);
  linger_source = 0;
}

void WindowProcessMainWindow::Core::on_linger(std::uint64_t generation) {
  std::shared_ptr<Link> ending;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!link || link->generation != generation || visible) return;
    ending = std::move(link);
  }
  // The window ends when its link closes; the next show starts a new one at once.
  ending->cut();
}

WindowProcessMainWindow::WindowProcessMainWindow(EventLoop& loop, WindowProcessOptions options)
    : core_(std::make_shared<Core>(loop, std::move(options))) {}

WindowProcessMainWindow::~WindowProcessMainWindow() {
  if (auto link = core_->current()) link->cut();
  core_->cancel_linger();
}

bool WindowProcessMainWindow::has_main_window() {
  const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  return display && ::access(core_->options.executable.c_str(), X_OK) == 0;
}

void WindowProcessMainWindow::unminimize() {
  core_->post([](Core& core) { core.run_operation("unminimize"); });
}
void WindowProcessMainWindow::show() {
  core_->post([](Core& core) { core.run_operation("show"); });
}
void WindowProcessMainWindow::hide() {
  core_->post([](Core& core) { core.run_operation("hide"); });
}
void WindowProcessMainWindow::focus() {
  core_->post([](Core& core) { core.run_operation("focus"); });
}

bool WindowProcessMainWindow::is_visible() {
  auto link = core_->current();
  if (!link) return false;
  const auto answer = link->ask(Json{{"type", "op"}, {"op", "is_visible"}}, core_->options.answer_timeout);
  return answer && answer->value("ok", false) && answer->value("value", false);
}

std::optional<std::string> WindowProcessMainWindow::page_url() {
  auto link = core_->current();
  if (!link) return std::nullopt;
  const auto answer = link->ask(Json{{"type", "op"}, {"op", "url"}}, core_->options.answer_timeout);
  if (!answer || !answer->value("ok", false) || !(*answer)["value"].is_string()) return std::nullopt;
  return (*answer)["value"].get<std::string>();
}

std::expected<std::string, std::string> WindowProcessMainWindow::run_script(std::string_view script) {
  auto link = core_->current();
  if (!link) return std::unexpected(std::string("the window is not open"));
  const auto answer =
      link->ask(Json{{"type", "op"}, {"op", "eval"}, {"script", std::string(script)}}, core_->options.answer_timeout);
  if (!answer) return std::unexpected(std::string("the window did not answer"));
  if (!answer->value("ok", false)) return std::unexpected(answer->value("error", std::string("the script failed")));
  return answer->contains("value") ? (*answer)["value"].dump() : std::string("null");
}

void WindowProcessMainWindow::emit(std::string_view event, std::string_view payload_json) {
  // Nothing to deliver to while no window runs (most of the day): the event loop is not woken for it.
  // A window that starts meanwhile reads the state afresh.
  if (!core_->current()) return;
  Json payload = Json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  core_->post(
      [message = Json{{"type", "event"}, {"event", std::string(event)}, {"payload", std::move(payload)}}](Core& core) {
        // Events while no window runs are dropped: a page reads the state afresh when it starts.
        if (auto link = core.current()) link->send(message);
      });
}

void WindowProcessMainWindow::set_invoke_handler(InvokeHandler handler) { core_->invoke = std::move(handler); }
void WindowProcessMainWindow::set_page_event_handler(PageEventHandler handler) {
  core_->page_event = std::move(handler);
}
void WindowProcessMainWindow::set_open_url_handler(std::function<void(std::string)> handler) {
  core_->open_url = std::move(handler);
}
void WindowProcessMainWindow::set_painted_handler(std::function<void()> handler) {
  core_->painted = std::move(handler);
}

int WindowProcessMainWindow::window_pid() {
  auto link = core_->current();
  return link ? static_cast<int>(link->pid) : 0;
}

std::filesystem::path window_executable_beside_self() {
  const auto self = own_executable();
  if (self.empty()) return "pendulite-window";
  // Beside the agent in the build folder and the per-user install (where the updater replaces both
  // together); under libexec in a system install.
  return companion_file(self, {"pendulite-window", "../libexec/pendulite/pendulite-window"});
}

}  // namespace pendulite
