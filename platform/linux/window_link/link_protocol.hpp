#pragma once
// The link between the agent and its window process: a stream socket carrying frames of one JSON
// object each, a 4-byte big-endian length first. Both sides refuse a frame over the limit and close
// the link, so neither can be made to hold an unbounded message.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pendulite::link {

inline constexpr int kVersion = 1;
// A day of captured spans fits many times over; anything larger is a fault of the sender.
inline constexpr std::size_t kMaxFrameBytes = 16u * 1024u * 1024u;
// The window process finds its end of the socket pair under this descriptor number.
inline constexpr int kChildFd = 3;

// The frame for one message.
[[nodiscard]] std::string encode_frame(const nlohmann::ordered_json& message);

// Collects bytes from the socket and hands out whole messages. A frame over the limit, a frame that
// is not a JSON object, or one without a text "type" is a fault of the peer: the link must close.
class FrameReader {
public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message, none while a frame is incomplete, or an error text.
  [[nodiscard]] std::expected<std::optional<nlohmann::ordered_json>, std::string> next();

private:
  std::string buffer_;
};

// Writes all bytes to a blocking or non-blocking descriptor, waiting up to timeout_ms for room (without
// limit when it is negative).
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes, int timeout_ms);

}  // namespace pendulite::link
