// The token endpoint's answer: any body, with any status, during an exchange or a refresh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oauth/token_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const auto status = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const bool required = (data[2] & 1) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

  static_cast<void>(pendulite::parse_token_response(body));
  const pendulite::TokenAnswerContext context{"client", "https://auth.example/token", "https://s.example/api/mcp",
                                              1'700'000'000'000, required};
  const auto result = pendulite::read_token_answer(pendulite::HttpResponse{status, std::string(body)}, context);
  if (result) {
    // A set comes only from a 200 answer, never expires before it was asked for, and has a refresh
    // token whenever one is required.
    if (status != 200 || result->expiresAt < context.now_ms || (required && result->refreshToken.empty())) {
      __builtin_trap();
    }
  } else if (result.error().text().empty()) {
    __builtin_trap();
  }
  return 0;
}
