#include "linux/sway_ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace pendulite {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kGetTree = 4;
// Far beyond the tree of any real desktop; a bound so that a broken peer cannot make us allocate without end.
constexpr std::uint32_t kMaxReplyBytes = 64U << 20;
constexpr int kMaxDepth = 64;

class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> get_tree(const std::string& socket_path) {
  sockaddr_un address{};
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  Socket socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.fd() < 0) return std::nullopt;
  // A sway that hangs must not hold up the capture thread's sample.
  timeval limit{.tv_sec = 2, .tv_usec = 0};
  setsockopt(socket_fd.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(socket_fd.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(socket_fd.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;

  // Header: the magic, then the payload's length and the message type in the host's byte order.
  std::array<char, kMagic.size() + 8> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  const std::uint32_t no_payload = 0;
  std::memcpy(header.data() + kMagic.size(), &no_payload, 4);
  std::memcpy(header.data() + kMagic.size() + 4, &kGetTree, 4);
  if (!write_all(socket_fd.fd(), header.data(), header.size())) return std::nullopt;
  if (!read_all(socket_fd.fd(), header.data(), header.size())) return std::nullopt;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::memcpy(&length, header.data() + kMagic.size(), 4);
  std::memcpy(&type, header.data() + kMagic.size() + 4, 4);
  if (std::string_view(header.data(), kMagic.size()) != kMagic || type != kGetTree || length > kMaxReplyBytes) {
    return std::nullopt;
  }
  std::string reply(length, '\0');
  if (!read_all(socket_fd.fd(), reply.data(), reply.size())) return std::nullopt;
  return reply;
}

std::string text_of(const nlohmann::json& node, const char* key) {
  auto found = node.find(key);
  return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void collect_views(const nlohmann::json& node, int depth, std::vector<SwayView>& out) {
  if (!node.is_object() || depth > kMaxDepth) return;
  auto pid = node.find("pid");
  if (pid != node.end() && pid->is_number_unsigned()) {
    SwayView view;
    view.app_id = text_of(node, "app_id");
    if (view.app_id.empty()) {
      if (auto properties = node.find("window_properties"); properties != node.end() && properties->is_object()) {
        view.app_id = text_of(*properties, "class");
      }
    }
    view.title = text_of(node, "name");
    view.pid = pid->get<std::uint32_t>();
    auto focused = node.find("focused");
    view.focused = focused != node.end() && focused->is_boolean() && focused->get<bool>();
    out.push_back(std::move(view));
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (auto list = node.find(children); list != node.end() && list->is_array()) {
      for (const auto& child : *list) collect_views(child, depth + 1, out);
    }
  }
}

}  // namespace

std::optional<std::uint32_t> pid_in_sway_tree(std::string_view tree_json, std::string_view app_id,
                                              std::string_view title) {
  auto tree = nlohmann::json::parse(tree_json, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  std::vector<SwayView> views;
  collect_views(tree, 0, views);
  std::optional<std::uint32_t> only;
  int matching = 0;
  for (const SwayView& view : views) {
    if (view.app_id != app_id || view.pid == 0) continue;
    if (view.focused) return view.pid;
    if (view.title == title) {
      ++matching;
      only = view.pid;
    }
  }
  return matching == 1 ? only : std::nullopt;
}

std::optional<std::uint32_t> sway_window_pid(const std::string& socket_path, std::string_view app_id,
                                             std::string_view title) {
  auto tree = get_tree(socket_path);
  if (!tree) return std::nullopt;
  return pid_in_sway_tree(*tree, app_id, title);
}

}  // namespace pendulite
