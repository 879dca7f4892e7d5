/*
 * Parses shortcut texts and writes combinations back as text. Each part between "+" signs is
 * trimmed and lowercased, then looked up as a modifier and then as a key. A key's value is its
 * character's ASCII code for letters (upper case), digits and punctuation, F1 plus an offset for
 * function keys, and a named Key value otherwise. shortcut_text, every_key and key_list_text use
 * the same key values to name keys in messages.
 */
#include "shortcuts/shortcut_parser.hpp"

#include <array>
#include <optional>
#include <utility>

namespace pendulite {
namespace {

// Only A to Z are lowered, so UTF-8 bytes pass unchanged and then fail the lookup.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only spaces and tabs are trimmed.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint8_t> modifier_named(std::string_view lower) {
  // The "or" names fold into Control, while "command" and "cmd" on their own mean Super.
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> kNames{{
      // The agent runs where Control is the command key.
      {"commandorcontrol", modifier::kControl},
      {"cmdorctrl", modifier::kControl},
      {"commandorctrl", modifier::kControl},
      {"cmdorcontrol", modifier::kControl},
      {"control", modifier::kControl},
      {"ctrl", modifier::kControl},
      {"shift", modifier::kShift},
      {"alt", modifier::kAlt},
      {"option", modifier::kAlt},
      {"super", modifier::kSuper},
      {"meta", modifier::kSuper},
      {"command", modifier::kSuper},
      {"cmd", modifier::kSuper},
      {"win", modifier::kSuper},
  }};
  // Exact match on the lowercased part, tried before any key name.
  for (const auto& [name, bit] : kNames) {
    if (name == lower) return bit;
  }
  return std::nullopt;
}

struct NamedKey {
  std::string_view name;
  Key key;
};

// Punctuation has both a spelled name and the bare character. shortcut_text takes the first entry
// with a longer name, so Enter prints as "Enter", not "Return" or "Numpadenter".
constexpr std::array<NamedKey, 47> kKeyNames{{
    {"space", Key::Space},
    {"enter", Key::Enter},
    {"return", Key::Enter},
    {"tab", Key::Tab},
    {"escape", Key::Escape},
    {"esc", Key::Escape},
    {"backspace", Key::Backspace},
    {"delete", Key::Delete},
    {"del", Key::Delete},
    {"insert", Key::Insert},
    {"home", Key::Home},
    {"end", Key::End},
    {"pageup", Key::PageUp},
    {"pagedown", Key::PageDown},
    {"up", Key::Up},
    {"arrowup", Key::Up},
    {"down", Key::Down},
    {"arrowdown", Key::Down},
    {"left", Key::Left},
    {"arrowleft", Key::Left},
    {"right", Key::Right},
    {"arrowright", Key::Right},
    {"printscreen", Key::PrintScreen},
    {"plus", static_cast<Key>('+')},
    {"minus", static_cast<Key>('-')},
    {"equal", static_cast<Key>('=')},
    {"comma", static_cast<Key>(',')},
    {"period", static_cast<Key>('.')},
    {"slash", static_cast<Key>('/')},
    {"backslash", static_cast<Key>('\\')},
    {"semicolon", static_cast<Key>(';')},
    {"quote", static_cast<Key>('\'')},
    {"backquote", static_cast<Key>('`')},
    {"bracketleft", static_cast<Key>('[')},
    {"bracketright", static_cast<Key>(']')},
    {"-", static_cast<Key>('-')},
    {"=", static_cast<Key>('=')},
    {",", static_cast<Key>(',')},
    {".", static_cast<Key>('.')},
    {"/", static_cast<Key>('/')},
    {"\\", static_cast<Key>('\\')},
    {";", static_cast<Key>(';')},
    {"'", static_cast<Key>('\'')},
    {"`", static_cast<Key>('`')},
    {"[", static_cast<Key>('[')},
    {"]", static_cast<Key>(']')},
    {"numpadenter", Key::Enter},
}};

std::optional<Key> key_named(std::string_view lower) {
  // A letter becomes its upper-case ASCII code, so "s" gives 'S' (0x53); a digit stays itself.
  if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9'))) {
    const char c = lower[0] >= 'a' ? static_cast<char>(lower[0] - 'a' + 'A') : lower[0];
    return static_cast<Key>(c);
  }
  // The names of the web's KeyboardEvent.code: "KeyS", "Digit5".
  if (lower.size() == 4 && lower.starts_with("key") && lower[3] >= 'a' && lower[3] <= 'z') {
    // "keys" gives 'S', the same key as "s".
    return static_cast<Key>(lower[3] - 'a' + 'A');
  }
  if (lower.size() == 6 && lower.starts_with("digit") && lower[5] >= '0' && lower[5] <= '9') {
    return static_cast<Key>(lower[5]);
  }
  // Only "f1" to "f24" are accepted: "f13" gives F1 plus 12, while "f0", "f05", "f25" and "fx"
  // fail. A bare "f" is the letter F from the first branch.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && lower[1] != '0') {
      return static_cast<Key>(static_cast<std::uint32_t>(Key::F1) + static_cast<std::uint32_t>(n - 1));
    }
    return std::nullopt;
  }
  // Named keys are tried last, after the letter, digit and function forms.
  for (const NamedKey& named : kKeyNames) {
    if (named.name == lower) return named.key;
  }
  return std::nullopt;
}

// A name as it may appear in a message: printable ASCII only, and short.
std::string shown(std::string_view name) {
  // At most 24 bytes, each unprintable byte shown as '?', with "..." when cut.
  std::string out;
  for (char c : name.substr(0, 24)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (name.size() > 24) out += "...";
  return out;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  // A whitespace-only text is "empty"; the length limit then applies to the untrimmed text.
  if (trim_ascii(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
  if (text.size() > kMaxShortcutText) return std::unexpected(std::string("the shortcut is too long"));
  Shortcut shortcut;
  std::optional<Key> key;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // The last part is whatever follows the final "+", so "Control++" has an empty part and the
    // plus key must be written "plus".
    std::string_view part = trim_ascii(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    const bool last = plus == std::string_view::npos;
    if (part.empty()) return std::unexpected(std::string("the shortcut has an empty part"));
    const std::string lower = lower_ascii(part);
    // Any part after the key is refused, so "S+Control" fails on "Control".
    if (key) return std::unexpected(std::string("the key must be the last part of the shortcut"));
    if (auto bit = modifier_named(lower)) {
      // "Control+Shift" fails here, at its last part.
      if (last) return std::unexpected(std::string("the shortcut has no key after its modifiers"));
      // Repeats are found by bit, so "Ctrl+Control" repeats Control.
      if ((shortcut.modifiers & *bit) != 0)
        return std::unexpected("the shortcut repeats the modifier \"" + shown(part) + "\"");
      shortcut.modifiers |= *bit;
    } else if (auto named = key_named(lower)) {
      key = named;
    } else {
      return std::unexpected("unknown key \"" + shown(part) + "\" in the shortcut");
    }
    if (last) break;
    start = plus + 1;
  }
  // The loop leaves only through its last part, which either set the key or returned an error, so
  // key holds a value.
  shortcut.key = *key;
  return shortcut;
}

std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  // Modifiers always come out in this order, so "shift+ctrl+s" prints as "Control+Shift+S".
  if (shortcut.modifiers & modifier::kControl) out += "Control+";
  if (shortcut.modifiers & modifier::kAlt) out += "Alt+";
  if (shortcut.modifiers & modifier::kShift) out += "Shift+";
  if (shortcut.modifiers & modifier::kSuper) out += "Super+";
  const auto code = static_cast<std::uint32_t>(shortcut.key);
  if (code >= static_cast<std::uint32_t>(Key::F1) && code < static_cast<std::uint32_t>(Key::F1) + 24) {
    return out + "F" + std::to_string(code - static_cast<std::uint32_t>(Key::F1) + 1);
  }
  // A printable key other than space prints as its own character, e.g. 'S' gives "S".
  if (code > 0x20 && code < 0x7f) return out + static_cast<char>(code);
  for (const NamedKey& named : kKeyNames) {
    if (named.key == shortcut.key && named.name.size() > 1) {
      std::string name(named.name);
      // The first letter of the name is capitalised: "pageup" gives "Pageup".
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      return out + name;
    }
  }
  // A key with no character and no table name.
  return out + "?";
}

std::vector<Key> every_key() {
  std::vector<Key> keys;
  // Letters, then digits, then F1 to F24, Space, every Key value from Enter to PrintScreen, and
  // the punctuation.
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(static_cast<Key>(c));
  for (char c = '0'; c <= '9'; ++c) keys.push_back(static_cast<Key>(c));
  for (std::uint32_t n = 0; n < 24; ++n) keys.push_back(static_cast<Key>(static_cast<std::uint32_t>(Key::F1) + n));
  keys.push_back(Key::Space);
  for (auto key = static_cast<std::uint32_t>(Key::Enter); key <= static_cast<std::uint32_t>(Key::PrintScreen); ++key) {
    keys.push_back(static_cast<Key>(key));
  }
  for (char c : std::string_view("-=+,./\\;'`[]")) keys.push_back(static_cast<Key>(c));
  return keys;
}

std::string key_list_text(const std::vector<Key>& keys) {
  const auto name = [](Key key) { return shortcut_text(Shortcut{0, key}); };
  // Neighbours are consecutive key values, so F13 to F24 form one run and Insert does not join it.
  const auto follows = [](Key before, Key after) {
    return static_cast<std::uint32_t>(after) == static_cast<std::uint32_t>(before) + 1;
  };
  std::string out;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;
    while (end < keys.size() && follows(keys[end - 1], keys[end])) ++end;
    if (!out.empty()) out += ", ";
    // Runs of three or more are shortened; a pair stays apart, as in "A, B".
    if (end - i >= 3) {
      out += name(keys[i]) + " to " + name(keys[end - 1]);
      i = end;
    } else {
      out += name(keys[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace pendulite
