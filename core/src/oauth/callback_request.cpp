/*
 * Picks the OAuth redirect out of raw HTTP request heads. The bytes are repaired to valid UTF-8,
 * the first line is split into method and target, and only a target whose path is exactly
 * "/callback" has its query decoded for the code, state and error values.
 */
#include "oauth/callback_request.hpp"

#include <vector>

#include "oauth/form_urlencoded.hpp"
#include "text/utf8.hpp"

namespace pendulite {
namespace {

// The words of a line split at Unicode white space, as views into it.
std::vector<std::string_view> split_white_space(std::string_view line, std::size_t wanted) {
  // Scanning stops once `wanted` words are found, so the protocol version is never read; each step
  // moves by a whole UTF-8 sequence, so multi-byte space characters also split words.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < line.size() && words.size() < wanted) {
    const std::size_t here = i;
    char32_t c = 0;
    i += decode_utf8(line, i, c);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(line.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // The last word runs to the end of the line when no white space follows it, as in "GET
  // /callback?code=x".
  if (word_start != std::string_view::npos && words.size() < wanted) {
    words.push_back(line.substr(word_start));
  }
  return words;
}

}  // namespace

std::optional<CallbackParams> parse_callback_request(std::string_view head) {
  const std::string text = to_valid_utf8(head);
  std::string_view line(text);
  // Only the first line is kept, without a CR from a CRLF ending; a head with no LF is taken
  // whole.
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
  }
  // The method is whatever the first word is: a POST redirect counts like a GET.
  const auto words = split_white_space(line, 2);
  if (words.size() < 2) {
    return std::nullopt;
  }
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // For "/callback?code=a&state=b" the path is "/callback" and the query is "code=a&state=b";
  // without "?" the query is empty.
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (path != "/callback") {
    return std::nullopt;
  }
  CallbackParams params;
  // When a name repeats, each later pair overwrites the earlier one, so the last value wins.
  for (auto& [name, value] : form_decode(query)) {
    if (name == "code") {
      params.code = std::move(value);
    } else if (name == "state") {
      params.state = std::move(value);
    } else if (name == "error") {
      params.error = std::move(value);
    }
  }
  // A request to /callback that carries none of the three names is not taken as the redirect.
  if (!params.code && !params.state && !params.error) {
    return std::nullopt;
  }
  return params;
}

}  // namespace pendulite
