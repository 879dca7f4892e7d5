/*
 * Frames JSON messages for the agent–window link and reads them back. encode_frame puts a 4-byte
 * big-endian length before the compact dump of a message. FrameReader keeps fed bytes, and next()
 * removes one whole frame at a time, checking its size, nesting depth and shape before handing it
 * out. Callers feed bytes, then call next() until it gives no message. write_all hands bytes to a
 * socket, polling when the socket is full.
 */
#include "window_link/link_protocol.hpp"
#include "json/bounded_json.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pendulite::link {

std::string encode_frame(const nlohmann::ordered_json& message) {
  // Invalid UTF-8 in strings is replaced rather than thrown on.
  const std::string body = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  frame.push_back(static_cast<char>((size >> 24) & 0xff));
  frame.push_back(static_cast<char>((size >> 16) & 0xff));
  frame.push_back(static_cast<char>((size >> 8) & 0xff));
  frame.push_back(static_cast<char>(size & 0xff));
  frame += body;
  return frame;
}

std::expected<std::optional<nlohmann::ordered_json>, std::string> FrameReader::next() {
  if (buffer_.size() < 4) return std::nullopt;
  const auto byte = [this](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i]));
  };
  // Bytes 00 00 01 02 give 258.
  const std::uint32_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  // Checked before waiting for the body, so a huge announced size is refused without buffering it.
  if (size > kMaxFrameBytes)
    return std::unexpected("link frame of " + std::to_string(size) + " bytes is over the limit");
  if (buffer_.size() < 4 + static_cast<std::size_t>(size)) return std::nullopt;
  const std::string_view body = std::string_view(buffer_).substr(4, size);
  // Handling a message copies and writes it, which recurses once per level: a frame nested deeper
  // than any the peers send is a fault, refused before it is built.
  if (!json_depth_within(body)) return std::unexpected("link frame is " + json_too_deep_text());
  // A malformed body gives a discarded value instead of throwing.
  nlohmann::ordered_json message = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
  // The frame leaves the buffer even when it is refused below.
  buffer_.erase(0, 4 + static_cast<std::size_t>(size));
  if (message.is_discarded() || !message.is_object()) return std::unexpected("link frame is not a JSON object");
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::unexpected("link message without a type");
  return std::optional<nlohmann::ordered_json>(std::move(message));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, int timeout_ms) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT leaves all
    // waiting to poll and its timeout.
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      // Zero means timeout_ms passed with no room.
      if (ready <= 0) return std::unexpected(std::string("the link's peer stopped reading"));
      continue;
    }
    return std::unexpected(std::string("link write failed: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace pendulite::link
