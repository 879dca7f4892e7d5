#include "oauth/callback_request.hpp"

#include <cstdint>
#include <vector>

#include "oauth/form_urlencoded.hpp"

namespace pendulite {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one code point of valid UTF-8 at text[i] and advances i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  }
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += length;
  return value;
}

// The words of a line split at Unicode white space, as views into it.
std::vector<std::string_view> split_white_space(std::string_view line, std::size_t wanted) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < line.size() && words.size() < wanted) {
    const std::size_t here = i;
    const char32_t c = next_code_point(line, i);
    if (is_unicode_white_space(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(line.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos && words.size() < wanted) {
    words.push_back(line.substr(word_start));
  }
  return words;
}

}  // namespace

std::optional<CallbackParams> parse_callback_request(std::string_view head) {
  const std::string text = utf8_lossy(head);
  std::string_view line(text);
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
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  if (path != "/callback") {
    return std::nullopt;
  }
  CallbackParams params;
  for (auto& [name, value] : form_decode(query)) {
    if (name == "code") {
      params.code = std::move(value);
    } else if (name == "state") {
      params.state = std::move(value);
    } else if (name == "error") {
      params.error = std::move(value);
    }
  }
  if (!params.code && !params.state && !params.error) {
    return std::nullopt;
  }
  return params;
}

}  // namespace pendulite
