#include "linux/compound_text.hpp"

#include <glib.h>

#include <cctype>
#include <optional>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

constexpr char kEsc = 0x1B;
constexpr unsigned char kCsi = 0x9B;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A character set designated into GL or GR: the iconv charset that decodes its 8-bit (GR) form, and its
// bytes per character.
struct Charset {
  const char* iconv = nullptr;  // nullptr: ASCII, copied as it is
  int width = 1;                // bytes per character
};

// 96-character sets, "ESC - F", by their final byte (ISO-IR registrations).
std::optional<Charset> set96(char final) {
  switch (final) {
    case 'A':
      return Charset{"ISO-8859-1"};
    case 'B':
      return Charset{"ISO-8859-2"};
    case 'C':
      return Charset{"ISO-8859-3"};
    case 'D':
      return Charset{"ISO-8859-4"};
    case 'F':
      return Charset{"ISO-8859-7"};
    case 'G':
      return Charset{"ISO-8859-6"};
    case 'H':
      return Charset{"ISO-8859-8"};
    case 'L':
      return Charset{"ISO-8859-5"};
    case 'M':
      return Charset{"ISO-8859-9"};
    case 'T':
      return Charset{"TIS-620"};
    case 'V':
      return Charset{"ISO-8859-10"};
    case 'Y':
      return Charset{"ISO-8859-13"};
    case '_':
      return Charset{"ISO-8859-14"};
    case 'b':
      return Charset{"ISO-8859-15"};
    case 'f':
      return Charset{"ISO-8859-16"};
    default:
      return std::nullopt;
  }
}

// 94-character sets, "ESC ( F" or "ESC ) F".
std::optional<Charset> set94(char final) {
  switch (final) {
    case 'B':
      return Charset{};  // ASCII
    case 'J':
      return Charset{};  // JIS X 0201 Roman: ASCII but for two symbols
    case 'I':
      return Charset{"JIS_X0201"};  // JIS X 0201 Katakana, in its 8-bit form
    default:
      return std::nullopt;
  }
}

// 94x94 sets, "ESC $ ( F" or "ESC $ ) F", decoded in their EUC form.
std::optional<Charset> set94x94(char final) {
  switch (final) {
    case 'A':
      return Charset{"GB2312", 2};
    case 'B':
      return Charset{"EUC-JP", 2};
    case 'C':
      return Charset{"EUC-KR", 2};
    default:
      return std::nullopt;
  }
}

// Decodes `bytes` from `charset`, character by character when the whole run does not convert, so that
// one unassigned code point costs one U+FFFD, not the run.
void append_converted(std::string& out, std::string_view bytes, const char* charset, int width) {
  if (bytes.empty()) {
    return;
  }
  gsize written = 0;
  gchar* converted =
      g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset, nullptr, &written, nullptr);
  if (converted != nullptr) {
    out.append(converted, written);
    g_free(converted);
    return;
  }
  const auto step = static_cast<std::size_t>(width);
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    std::string_view unit = bytes.substr(at, step);
    gchar* one = g_convert(unit.data(), static_cast<gssize>(unit.size()), "UTF-8", charset, nullptr, &written, nullptr);
    if (one != nullptr) {
      out.append(one, written);
      g_free(one);
    } else {
      out.append(kReplacement);
    }
  }
}

// The iconv name of an extended segment's encoding name ("iso8859-15", "big5-0", "utf-8").
std::string extended_charset(std::string_view name) {
  std::string lower;
  for (char c : name) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (lower.starts_with("iso8859-")) {
    return "ISO-8859-" + lower.substr(8);
  }
  if (lower.ends_with("-0")) {
    lower.resize(lower.size() - 2);
  }
  return lower;
}

class Decoder {
public:
  explicit Decoder(std::string_view bytes) : in_(bytes) {}

  std::string run() {
    while (at_ < in_.size()) {
      const auto byte = static_cast<unsigned char>(in_[at_]);
      if (byte == static_cast<unsigned char>(kEsc)) {
        flush();
        escape();
      } else if (byte == kCsi) {
        flush();
        skip_control_sequence();
      } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
        flush();
        // Only tab and newline are text; other controls have no business in a title.
        if (byte == '\t' || byte == '\n') {
          out_.push_back(static_cast<char>(byte));
        }
        ++at_;
      } else {
        const bool right = byte >= 0xA0;
        if (!run_.empty() && right != run_right_) {
          flush();
        }
        run_right_ = right;
        run_.push_back(static_cast<char>(byte));
        ++at_;
      }
    }
    flush();
    return to_valid_utf8(out_);
  }

private:
  // Converts the pending bytes of one half (GL or GR) with the set designated there.
  void flush() {
    if (run_.empty()) {
      return;
    }
    const std::optional<Charset>& set = run_right_ ? gr_ : gl_;
    if (!set) {
      for (std::size_t i = 0; i < run_.size(); ++i) out_.append(kReplacement);
    } else if (set->iconv == nullptr) {
      // ASCII in GL; in GR (a 94-set there has no meaning) nothing sensible.
      if (run_right_) {
        for (std::size_t i = 0; i < run_.size(); ++i) out_.append(kReplacement);
      } else {
        out_.append(run_);
      }
    } else {
      std::string bytes = run_;
      if (!run_right_) {
        // A set designated into GL is decoded in its 8-bit (GR) form.
        for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
      }
      const auto width = static_cast<std::size_t>(set->width);
      const std::size_t whole = bytes.size() - bytes.size() % width;
      append_converted(out_, std::string_view(bytes).substr(0, whole), set->iconv, set->width);
      if (whole < bytes.size()) {
        out_.append(kReplacement);
      }
    }
    run_.clear();
  }

  [[nodiscard]] char peek(std::size_t ahead) const { return at_ + ahead < in_.size() ? in_[at_ + ahead] : '\0'; }

  void escape() {
    const char first = peek(1);
    const char second = peek(2);
    if (first == '(' || first == ')') {
      designate(first == ')', set94(second), 3);
    } else if (first == '-') {
      designate(true, set96(second), 3);
    } else if (first == '$' && (second == '(' || second == ')')) {
      designate(second == ')', set94x94(peek(3)), 4);
    } else if (first == '$' && (second == 'A' || second == 'B' || second == 'C')) {
      designate(false, set94x94(second), 3);  // the old short form, GL only
    } else if (first == '%' && second == 'G') {
      utf8_segment();
    } else if (first == '%' && second == '/') {
      extended_segment();
    } else {
      // An escape sequence we do not know: skip its intermediates and final byte.
      std::size_t end = at_ + 1;
      while (end < in_.size() && static_cast<unsigned char>(in_[end]) >= 0x20 &&
             static_cast<unsigned char>(in_[end]) <= 0x2F) {
        ++end;
      }
      at_ = std::min(end + 1, in_.size());
      out_.append(kReplacement);
    }
  }

  void designate(bool into_gr, std::optional<Charset> set, std::size_t length) {
    (into_gr ? gr_ : gl_) = set;
    if (!set) {
      out_.append(kReplacement);
    }
    at_ = std::min(at_ + length, in_.size());
  }

  // "ESC % G" UTF-8 text "ESC % @".
  void utf8_segment() {
    at_ += 3;
    const std::size_t end = in_.find("\x1B%@", at_);
    const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
    out_.append(to_valid_utf8(in_.substr(at_, stop - at_)));
    at_ = end == std::string_view::npos ? in_.size() : end + 3;
  }

  // "ESC % / F M L" name STX bytes: M and L give the length of what follows them, 7 bits each.
  void extended_segment() {
    if (at_ + 6 > in_.size()) {
      at_ = in_.size();
      out_.append(kReplacement);
      return;
    }
    const auto m = static_cast<unsigned char>(in_[at_ + 4]);
    const auto l = static_cast<unsigned char>(in_[at_ + 5]);
    const std::size_t length = (std::size_t{m} & 0x7F) * 128 + (std::size_t{l} & 0x7F);
    const std::size_t start = at_ + 6;
    const std::string_view segment = in_.substr(start, std::min(length, in_.size() - start));
    at_ = start + segment.size();
    const std::size_t stx = segment.find('\x02');
    if (stx == std::string_view::npos) {
      out_.append(kReplacement);
      return;
    }
    const std::string charset = extended_charset(segment.substr(0, stx));
    const std::string_view text = segment.substr(stx + 1);
    if (charset == "utf-8") {
      out_.append(to_valid_utf8(text));
    } else {
      append_converted(out_, text, charset.c_str(), 1);
    }
  }

  // Direction changes ("CSI 1 ]", "CSI 2 ]", "CSI ]") carry no text.
  void skip_control_sequence() {
    ++at_;
    while (at_ < in_.size()) {
      const auto byte = static_cast<unsigned char>(in_[at_++]);
      if (byte >= 0x40 && byte <= 0x7E) {
        break;
      }
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  std::string run_;
  bool run_right_ = false;
  // The initial state: ASCII in GL, the right half of Latin-1 in GR.
  std::optional<Charset> gl_ = Charset{};
  std::optional<Charset> gr_ = Charset{"ISO-8859-1"};
};

}  // namespace

std::string compound_text_to_utf8(std::string_view bytes) { return Decoder(bytes).run(); }

}  // namespace pendulite
