/*
 * Gives device_name_from_host a table of host names and expects the trimmed name or an empty
 * string. Names of valid UTF-8 up to 64 bytes are kept. Longer, invalid, blank or missing names,
 * and names with control or format characters, all give an empty string.
 */
#include "device_name.hpp"

#include <gtest/gtest.h>

namespace pendulite {
namespace {

TEST(DeviceName, KeepsOnlyShortPrintableNames) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"workstation-7", "workstation-7"},
      {"  \t laptop \xE2\x80\x83", "laptop"},  // ASCII and Unicode white space trimmed
      {"b\xC3\xBCro-pc", "b\xC3\xBCro-pc"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), ""},
      {std::string(32, 'a') + std::string(16, '\xC3'), ""},  // not UTF-8
      {"", ""},
      {"   ", ""},
      {std::nullopt, ""},
      {"tab\there", ""},
      {"del\x7F", ""},
      {"c1\xC2\x85x", ""},      // U+0085
      {"zw\xE2\x80\x8B", ""},   // U+200B
      {"rtl\xE2\x80\xAE", ""},  // U+202E
      {"op\xE2\x81\xA0", ""},   // U+2060
      {"bom\xEF\xBB\xBF", ""},  // U+FEFF
      {std::string("nul\0x", 5), ""},
  };
  for (const auto& [host, expected] : cases) {
    SCOPED_TRACE(host.value_or("<none>"));
    EXPECT_EQ(device_name_from_host(host), expected);
  }
}

}  // namespace
}  // namespace pendulite
