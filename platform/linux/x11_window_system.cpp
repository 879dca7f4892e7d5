#include "linux/x11_window_system.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "linux/compound_text.hpp"
#include "linux/logind_watch.hpp"
#include "text/utf8.hpp"

namespace pendulite {

namespace {

// A bound on what one title read transfers: far beyond any real title, small enough that a client
// setting an absurd property cannot make every sample copy megabytes.
constexpr std::uint32_t kMaxTitleBytes = 1U << 20;
constexpr std::uint32_t kMaxClassBytes = 4096;
constexpr std::uint32_t kMaxMachineBytes = 1024;
// Bounds on walks over the window tree, so that a tree changing under us cannot keep a sample busy.
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxChildWindows = 4096;
constexpr auto kReconnectPause = std::chrono::seconds(2);

enum Atom : std::size_t {
  NetActiveWindow,
  NetWmPid,
  NetWmName,
  Utf8String,
  CompoundText,
  NetSupportingWmCheck,
  WmState,
  AtomCount,
};
constexpr std::array<const char*, AtomCount> kAtomNames = {
    "_NET_ACTIVE_WINDOW",       "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT",
    "_NET_SUPPORTING_WM_CHECK", "WM_STATE"};

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
  bool truncated = false;
};

std::uint32_t monotonic_tick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000U + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
  return static_cast<std::uint32_t>(ms);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A cut at the transfer bound may split the last character; drop that piece rather than mark it invalid.
std::string_view without_cut_character(std::string_view bytes) {
  std::size_t keep = bytes.size();
  std::size_t back = 0;
  while (keep > 0 && back < 4 && (static_cast<unsigned char>(bytes[keep - 1]) & 0xC0) == 0x80) {
    --keep;
    ++back;
  }
  if (keep > 0 && static_cast<unsigned char>(bytes[keep - 1]) >= 0xC0) {
    return bytes.substr(0, keep - 1);
  }
  return bytes;
}

}  // namespace

class X11WindowSystem::Connection {
public:
  static std::shared_ptr<Connection> open(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* raw = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (raw == nullptr) {
      return nullptr;
    }
    auto connection = std::shared_ptr<Connection>(new Connection(raw));
    if (xcb_connection_has_error(raw) != 0) {
      return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(raw));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
      xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
      return nullptr;
    }
    connection->root_ = screens.data->root;

    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
    for (std::size_t i = 0; i < AtomCount; ++i) {
      cookies[i] = xcb_intern_atom(raw, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    }
    for (std::size_t i = 0; i < AtomCount; ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(raw, cookies[i], nullptr));
      if (!reply) {
        return nullptr;
      }
      connection->atoms_[i] = reply->atom;
    }
    const xcb_query_extension_reply_t* screensaver = xcb_get_extension_data(raw, &xcb_screensaver_id);
    connection->has_screensaver_ = screensaver != nullptr && screensaver->present != 0;
    // Asked before use: a request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(raw, &xcb_res_id);
    connection->has_resource_ = resource != nullptr && resource->present != 0;
    return connection;
  }

  ~Connection() { xcb_disconnect(raw_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] xcb_connection_t* raw() const { return raw_; }
  [[nodiscard]] bool broken() const { return xcb_connection_has_error(raw_) != 0; }
  [[nodiscard]] xcb_window_t root() const { return root_; }
  [[nodiscard]] xcb_atom_t atom(Atom which) const { return atoms_[which]; }
  [[nodiscard]] bool has_screensaver() const { return has_screensaver_; }

  // The process of the local client that created the window, as the X server itself knows it.
  [[nodiscard]] std::optional<std::uint32_t> client_pid(xcb_window_t window) const {
    if (!has_resource_) {
      return std::nullopt;
    }
    // The server answers for any id of a live client, so a window that has gone must be refused here.
    Reply<xcb_get_window_attributes_reply_t> exists(
        xcb_get_window_attributes_reply(raw_, xcb_get_window_attributes(raw_, window), nullptr));
    if (!exists) {
      return std::nullopt;
    }
    xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(raw_, xcb_res_query_client_ids(raw_, 1, &wanted), nullptr));
    if (!reply) {
      return std::nullopt;
    }
    // Only the process id was asked for, so any value that came back is one.
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
      if (xcb_res_client_id_value_value_length(ids.data) >= 1) {
        return *xcb_res_client_id_value_value(ids.data);
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] xcb_get_property_cookie_t request_property(xcb_window_t window, xcb_atom_t property,
                                                           std::uint32_t max_bytes) const {
    return xcb_get_property(raw_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (max_bytes + 3) / 4);
  }

  // Nothing when the window is gone, the property is absent, or the server went away.
  [[nodiscard]] std::optional<Property> property(xcb_get_property_cookie_t cookie) const {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(raw_, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) {
      return std::nullopt;
    }
    Property out;
    out.type = reply->type;
    out.format = reply->format;
    auto length = xcb_get_property_value_length(reply.get());
    if (length > 0) {
      out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
    }
    out.truncated = reply->bytes_after != 0;
    return out;
  }

  [[nodiscard]] std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    return cardinal_value(this->property(request_property(window, property, 4)), type);
  }
  [[nodiscard]] static std::optional<std::uint32_t> cardinal_value(const std::optional<Property>& value,
                                                                   xcb_atom_t type) {
    if (!value || value->type != type || value->format != 32 || value->bytes.size() < 4) {
      return std::nullopt;
    }
    std::uint32_t number = 0;
    std::memcpy(&number, value->bytes.data(), sizeof number);
    return number;
  }

  [[nodiscard]] std::optional<std::pair<xcb_window_t, std::vector<xcb_window_t>>> tree(xcb_window_t window) const {
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(raw_, xcb_query_tree(raw_, window), nullptr));
    if (!reply) {
      return std::nullopt;
    }
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    int count = xcb_query_tree_children_length(reply.get());
    return std::pair{reply->parent, std::vector<xcb_window_t>(children, children + std::max(count, 0))};
  }

private:
  explicit Connection(xcb_connection_t* raw) : raw_(raw) {}

  xcb_connection_t* raw_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, AtomCount> atoms_{};
  bool has_screensaver_ = false;
  bool has_resource_ = false;
};

namespace {

std::optional<xcb_window_t> window_value(const std::optional<Property>& property) {
  if (!property || property->type != XCB_ATOM_WINDOW || property->format != 32 || property->bytes.size() < 4) {
    return std::nullopt;
  }
  xcb_window_t window = XCB_WINDOW_NONE;
  std::memcpy(&window, property->bytes.data(), sizeof window);
  return window;
}

// The window manager's support window, while _NET_SUPPORTING_WM_CHECK names a live one: the root names
// a window that exists and names itself. A manager that died leaves the root's property behind.
// `guess` is the support window's own check, asked for ahead on the window seen last time; it answers
// when the root still names that window, and is dropped otherwise.
std::optional<xcb_window_t> live_manager(const X11WindowSystem::Connection& connection,
                                         const std::optional<Property>& root_check,
                                         std::optional<std::pair<xcb_window_t, xcb_get_property_cookie_t>> guess) {
  auto support = window_value(root_check);
  if (guess && (!support || guess->first != *support)) {
    xcb_discard_reply(connection.raw(), guess->second.sequence);
    guess.reset();
  }
  if (!support || *support == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  auto cookie = guess ? guess->second : connection.request_property(*support, connection.atom(NetSupportingWmCheck), 4);
  auto own = window_value(connection.property(cookie));
  if (!own || *own != *support) {
    return std::nullopt;
  }
  return support;
}

// The first of `windows` that carries WM_STATE, the mark a window manager puts on the client windows it
// manages; all asked in one round trip.
std::optional<xcb_window_t> first_client(const X11WindowSystem::Connection& connection,
                                         const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t window : windows) {
    cookies.push_back(connection.request_property(window, connection.atom(WmState), 0));
  }
  std::optional<xcb_window_t> found;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto state = connection.property(cookies[i]);
    if (!found && state && state->type == connection.atom(WmState)) {
      found = windows[i];
    }
  }
  return found;
}

// The client window inside a top-level: the top-level itself or the nearest descendant with WM_STATE
// (a reparenting manager's frame holds the client a level or two down), searched level by level.
std::optional<xcb_window_t> client_below(const X11WindowSystem::Connection& connection, xcb_window_t top) {
  std::vector<xcb_window_t> level{top};
  int seen = 0;
  for (int depth = 0; depth < kMaxTreeDepth && !level.empty() && seen < kMaxChildWindows; ++depth) {
    seen += static_cast<int>(level.size());
    if (auto client = first_client(connection, level)) {
      return client;
    }
    std::vector<xcb_window_t> next;
    for (xcb_window_t window : level) {
      if (auto tree = connection.tree(window)) {
        next.insert(next.end(), tree->second.begin(), tree->second.end());
      }
      if (static_cast<int>(next.size()) + seen >= kMaxChildWindows) {
        break;
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// The window with the input focus, as the user knows it, for a desktop whose window manager does not
// publish _NET_ACTIVE_WINDOW: the client window (WM_STATE) on the way from the focus up to the root, else
// the client inside the focused top-level (the manager may focus its frame), else that top-level when
// nothing is managed. Never the manager's own support window.
std::optional<WindowHandle> focused_client(const X11WindowSystem::Connection& connection,
                                           std::optional<xcb_window_t> support) {
  xcb_connection_t* raw = connection.raw();
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == connection.root()) {
    return std::nullopt;
  }
  std::vector<xcb_window_t> path{focus->focus};
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) {
      return std::nullopt;
    }
    auto tree = connection.tree(path.back());
    if (!tree || tree->first == XCB_WINDOW_NONE) {
      return std::nullopt;
    }
    if (tree->first == connection.root()) {
      break;
    }
    path.push_back(tree->first);
  }
  const xcb_window_t top = path.back();
  if (support && top == *support) {
    return std::nullopt;
  }
  if (auto client = first_client(connection, path)) {
    return *client;
  }
  if (auto client = client_below(connection, top)) {
    return *client;
  }
  return top;
}

std::string decode_title(const Property& property, const X11WindowSystem::Connection& connection) {
  if (property.format != 8) {
    return {};
  }
  std::string_view bytes = property.bytes;
  if (property.type == connection.atom(Utf8String)) {
    return to_valid_utf8(property.truncated ? without_cut_character(bytes) : bytes);
  }
  // STRING is Latin-1 by definition.
  if (property.type == XCB_ATOM_STRING) {
    return latin1_to_utf8(bytes);
  }
  // Old toolkits (Xt, Motif, Tk) write any title beyond Latin-1 as compound text.
  if (property.type == connection.atom(CompoundText)) {
    return compound_text_to_utf8(bytes);
  }
  return {};
}

struct LoopState {
  CaptureEventSink& sink;
  const X11WindowSystem::Connection& events;
  GMainLoop* loop;
  int wake_fd;
  std::stop_token stop;
};

bool wake(int fd) {
  std::uint64_t one = 1;
  return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

gboolean on_x_readable(gint, GIOCondition condition, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  xcb_connection_t* raw = state.events.raw();
  bool foreground_moved = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(raw)) {
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      foreground_moved |= notify->window == state.events.root() && notify->atom == state.events.atom(NetActiveWindow);
    }
    std::free(event);
  }
  // One sample per batch: it reads the foreground afresh anyway.
  if (foreground_moved) {
    state.sink.foreground_changed();
  }
  if (state.events.broken() || (condition & (G_IO_HUP | G_IO_ERR)) != 0) {
    g_main_loop_quit(state.loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  std::uint64_t count = 0;
  const bool woken = read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
  // A stop wakes the loop through the same descriptor, so one requested before the loop ran is not lost.
  if (state.stop.stop_requested()) {
    g_main_loop_quit(state.loop);
    return G_SOURCE_REMOVE;
  }
  if (woken) {
    state.sink.sample_requested();
  }
  return G_SOURCE_CONTINUE;
}

GSource* attach_fd(GMainContext* context, int fd, GIOCondition condition, GUnixFDSourceFunc callback,
                   LoopState* state) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), state, nullptr);
  g_source_attach(source, context);
  return source;
}

}  // namespace

namespace {
// The window system whose sample this thread is taking, if any.
thread_local const X11WindowSystem* sampling_in = nullptr;
}  // namespace

struct X11WindowSystem::Prefetch {
  std::shared_ptr<Connection> connection;
  std::thread::id thread;
  xcb_window_t window = XCB_WINDOW_NONE;
  std::optional<xcb_get_property_cookie_t> pid, net_name, legacy_name, window_class, machine;
  std::optional<xcb_screensaver_query_info_cookie_t> idle;

  Prefetch() = default;
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  // XCB keeps a reply that nobody reads; each one not taken is let go here.
  ~Prefetch() {
    for (const auto* cookie : {&pid, &net_name, &legacy_name, &window_class, &machine}) {
      if (*cookie) xcb_discard_reply(connection->raw(), (*cookie)->sequence);
    }
    if (idle) xcb_discard_reply(connection->raw(), idle->sequence);
  }
};

X11WindowSystem::X11WindowSystem(X11WindowSystemOptions options) : options_(std::move(options)) {}

void X11WindowSystem::begin_sample() { sampling_in = this; }

void X11WindowSystem::end_sample() {
  sampling_in = nullptr;
  std::unique_ptr<Prefetch> left;
  {
    std::lock_guard lock(prefetch_mutex_);
    if (prefetch_ && prefetch_->thread == std::this_thread::get_id()) left = std::move(prefetch_);
  }
}

void X11WindowSystem::prefetch(const std::shared_ptr<Connection>& connection, std::uint32_t window) {
  auto next = std::make_unique<Prefetch>();
  next->connection = connection;
  next->thread = std::this_thread::get_id();
  next->window = window;
  next->pid = connection->request_property(window, connection->atom(NetWmPid), 4);
  next->net_name = connection->request_property(window, connection->atom(NetWmName), kMaxTitleBytes);
  next->legacy_name = connection->request_property(window, XCB_ATOM_WM_NAME, kMaxTitleBytes);
  next->window_class = connection->request_property(window, XCB_ATOM_WM_CLASS, kMaxClassBytes);
  next->machine = connection->request_property(window, XCB_ATOM_WM_CLIENT_MACHINE, kMaxMachineBytes);
  if (connection->has_screensaver()) {
    next->idle = xcb_screensaver_query_info(connection->raw(), connection->root());
  }
  xcb_flush(connection->raw());
  std::lock_guard lock(prefetch_mutex_);
  std::swap(prefetch_, next);
}

template <class Cookie>
std::optional<Cookie> X11WindowSystem::take_prefetched(const std::shared_ptr<Connection>& connection,
                                                       std::optional<std::uint32_t> window,
                                                       std::optional<Cookie> Prefetch::*slot) {
  if (sampling_in != this) {
    return std::nullopt;
  }
  std::lock_guard lock(prefetch_mutex_);
  if (!prefetch_ || prefetch_->connection != connection || prefetch_->thread != std::this_thread::get_id() ||
      (window && prefetch_->window != *window)) {
    return std::nullopt;
  }
  return std::exchange((*prefetch_).*slot, std::nullopt);
}

X11WindowSystem::~X11WindowSystem() {
  int fd = wake_fd_.exchange(-1);
  if (fd >= 0) {
    close(fd);
  }
}

std::shared_ptr<X11WindowSystem::Connection> X11WindowSystem::queries() {
  std::lock_guard lock(queries_mutex_);
  if (queries_ && !queries_->broken()) {
    return queries_;
  }
  queries_.reset();
  auto now = std::chrono::steady_clock::now();
  // A server that went away is tried again now and then, not on every read of every sample.
  if (now < no_reconnect_before_) {
    return nullptr;
  }
  queries_ = Connection::open(options_.display);
  if (!queries_) {
    no_reconnect_before_ = now + kReconnectPause;
  }
  return queries_;
}

void X11WindowSystem::run_events(CaptureEventSink& sink, std::stop_token stop) {
  auto events = Connection::open(options_.display);
  if (!events) {
    return;
  }
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(events->raw(), events->root(), XCB_CW_EVENT_MASK, &mask);
  xcb_flush(events->raw());

  int wake_fd = wake_fd_.load();
  if (wake_fd < 0) {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      return;
    }
    wake_fd_.store(wake_fd);
  }

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  LoopState state{.sink = sink, .events = *events, .loop = loop, .wake_fd = wake_fd, .stop = stop};
  GSource* x_source = attach_fd(context, xcb_get_file_descriptor(events->raw()),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_x_readable, &state);
  GSource* wake_source = attach_fd(context, wake_fd, G_IO_IN, on_wake, &state);
  {
    std::stop_callback on_stop(stop, [wake_fd] { static_cast<void>(wake(wake_fd)); });
    LogindWatch logind(options_.logind_bus_address, sink);
    loop_running_.store(true);
    // Events that arrived during setup may already sit in XCB's queue, where the descriptor cannot show them.
    if (on_x_readable(0, G_IO_IN, &state) != G_SOURCE_REMOVE) {
      g_main_loop_run(loop);
    }
    loop_running_.store(false);
  }
  g_source_destroy(x_source);
  g_source_unref(x_source);
  g_source_destroy(wake_source);
  g_source_unref(wake_source);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

bool X11WindowSystem::post_sample_request() {
  int fd = wake_fd_.load();
  if (!loop_running_.load() || fd < 0) {
    return false;
  }
  return wake(fd);
}

std::optional<WindowHandle> X11WindowSystem::foreground_window() {
  auto connection = queries();
  if (!connection) {
    return std::nullopt;
  }
  const xcb_window_t root = connection->root();
  auto active_cookie = connection->request_property(root, connection->atom(NetActiveWindow), 4);
  auto check_cookie = connection->request_property(root, connection->atom(NetSupportingWmCheck), 4);
  std::optional<std::pair<xcb_window_t, xcb_get_property_cookie_t>> guess;
  if (const xcb_window_t known = known_support_.load(); known != XCB_WINDOW_NONE) {
    guess.emplace(known, connection->request_property(known, connection->atom(NetSupportingWmCheck), 4));
  }
  auto active = window_value(connection->property(active_cookie));
  auto support = live_manager(*connection, connection->property(check_cookie), guess);
  known_support_.store(support.value_or(XCB_WINDOW_NONE));
  std::optional<WindowHandle> found;
  // _NET_ACTIVE_WINDOW is the manager's word, worth nothing once the manager is gone.
  if (support && active) {
    if (*active != XCB_WINDOW_NONE && *active != *support) {
      found = *active;
    }
  } else {
    found = focused_client(*connection, support);
  }
  if (found && sampling_in == this) {
    prefetch(connection, static_cast<xcb_window_t>(*found));
  }
  return found;
}

std::uint32_t X11WindowSystem::window_process_id(WindowHandle window) {
  auto connection = queries();
  if (!connection || window > UINT32_MAX) {
    return 0;
  }
  auto id = static_cast<xcb_window_t>(window);
  auto cookie = take_prefetched(connection, id, &Prefetch::pid);
  auto pid = Connection::cardinal_value(
      connection->property(cookie ? *cookie : connection->request_property(id, connection->atom(NetWmPid), 4)),
      XCB_ATOM_CARDINAL);
  if (!pid || *pid == 0) {
    // Toolkits such as Xt and Motif never set _NET_WM_PID; the server knows the client's process.
    pid = connection->client_pid(static_cast<xcb_window_t>(window));
  }
  return pid.value_or(0);
}

std::string X11WindowSystem::window_title(WindowHandle window) {
  auto connection = queries();
  if (!connection || window > UINT32_MAX) {
    return {};
  }
  auto id = static_cast<xcb_window_t>(window);
  // Both asked at once: one round trip whichever of the two the window carries.
  auto net_prefetched = take_prefetched(connection, id, &Prefetch::net_name);
  auto legacy_prefetched = take_prefetched(connection, id, &Prefetch::legacy_name);
  auto net_name =
      net_prefetched ? *net_prefetched : connection->request_property(id, connection->atom(NetWmName), kMaxTitleBytes);
  auto legacy_name =
      legacy_prefetched ? *legacy_prefetched : connection->request_property(id, XCB_ATOM_WM_NAME, kMaxTitleBytes);
  auto net = connection->property(net_name);
  if (net && net->type == connection->atom(Utf8String) && net->format == 8) {
    xcb_discard_reply(connection->raw(), legacy_name.sequence);
    return decode_title(*net, *connection);
  }
  auto legacy = connection->property(legacy_name);
  return legacy ? decode_title(*legacy, *connection) : std::string();
}

void X11WindowSystem::for_each_child_process(WindowHandle window, const std::function<bool(std::uint32_t)>& visit) {
  auto connection = queries();
  if (!connection || window > UINT32_MAX) {
    return;
  }
  // Depth first, each window before its own children, as EnumChildWindows walks them.
  auto top = connection->tree(static_cast<xcb_window_t>(window));
  if (!top) {
    return;
  }
  std::vector<xcb_window_t> pending(top->second.rbegin(), top->second.rend());
  int visited = 0;
  while (!pending.empty() && visited++ < kMaxChildWindows) {
    xcb_window_t child = pending.back();
    pending.pop_back();
    auto pid = connection->cardinal(child, connection->atom(NetWmPid), XCB_ATOM_CARDINAL);
    if (!visit(pid.value_or(0))) {
      return;
    }
    if (auto below = connection->tree(child)) {
      pending.insert(pending.end(), below->second.rbegin(), below->second.rend());
    }
  }
}

std::optional<std::uint32_t> X11WindowSystem::last_input_tick() {
  auto connection = queries();
  if (!connection || !connection->has_screensaver()) {
    return std::nullopt;
  }
  xcb_connection_t* raw = connection->raw();
  auto cookie = take_prefetched(connection, std::nullopt, &Prefetch::idle);
  Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
      raw, cookie ? *cookie : xcb_screensaver_query_info(raw, connection->root()), nullptr));
  if (!info) {
    return std::nullopt;
  }
  return monotonic_tick() - info->ms_since_user_input;
}

std::uint32_t X11WindowSystem::tick_count() { return monotonic_tick(); }

std::optional<WindowOrigin> X11WindowSystem::window_origin(WindowHandle window) {
  auto connection = queries();
  if (!connection || window > UINT32_MAX) {
    return std::nullopt;
  }
  auto id = static_cast<xcb_window_t>(window);
  auto class_prefetched = take_prefetched(connection, id, &Prefetch::window_class);
  auto machine_prefetched = take_prefetched(connection, id, &Prefetch::machine);
  auto class_cookie =
      class_prefetched ? *class_prefetched : connection->request_property(id, XCB_ATOM_WM_CLASS, kMaxClassBytes);
  auto machine_cookie = machine_prefetched
                            ? *machine_prefetched
                            : connection->request_property(id, XCB_ATOM_WM_CLIENT_MACHINE, kMaxMachineBytes);
  auto value = connection->property(class_cookie);
  auto machine = connection->property(machine_cookie);
  // A window that is gone has neither; one without a class is still a window.
  if (!value && !machine) {
    Reply<xcb_get_window_attributes_reply_t> exists(
        xcb_get_window_attributes_reply(connection->raw(), xcb_get_window_attributes(connection->raw(), id), nullptr));
    if (!exists) {
      return std::nullopt;
    }
  }
  WindowOrigin out;
  if (value && value->type == XCB_ATOM_STRING && value->format == 8) {
    // Two NUL-terminated Latin-1 strings: the instance, then the class.
    std::string_view bytes = value->bytes;
    auto first_end = bytes.find('\0');
    out.window_class.instance = latin1_to_utf8(bytes.substr(0, first_end));
    if (first_end != std::string_view::npos) {
      auto rest = bytes.substr(first_end + 1);
      out.window_class.class_name = latin1_to_utf8(rest.substr(0, rest.find('\0')));
    }
  }
  if (machine && machine->format == 8) {
    std::string name = decode_title(*machine, *connection);
    if (!name.empty()) {
      out.client_machine = std::move(name);
    }
  }
  return out;
}

}  // namespace pendulite
