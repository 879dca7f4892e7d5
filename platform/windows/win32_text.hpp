/*
 * Converts between UTF-16 and UTF-8 in two passes: the first asks for the result's size, and the
 * second fills a string of exactly that size. Empty input and a failed size query both give an
 * empty string, so an empty result does not tell the two apart.
 */
#pragma once
// UTF-16 from Win32 to the agent's UTF-8; unpaired surrogates become U+FFFD (WideCharToMultiByte's
// behaviour without WC_ERR_INVALID_CHARS).
#include <windows.h>

#include <string>
#include <string_view>

namespace pendulite {

inline std::string utf16_to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  // The length is cast to int, so the input must stay below INT_MAX units.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

inline std::wstring utf8_to_utf16(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace pendulite
