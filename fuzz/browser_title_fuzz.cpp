// Any application name and title: browser_title and its helpers never crash or hang, and what they
// return is valid UTF-8; a non-browser's title comes back repaired but otherwise unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/browser_lists.hpp"
#include "browser/browser_title.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string app;
  if (input.ConsumeBool()) {
    app = std::string(
        pendulite::BROWSER_NAMES[input.ConsumeIntegralInRange<std::size_t>(0, pendulite::BROWSER_NAMES.size() - 1)]);
  } else {
    app = input.ConsumeRandomLengthString(64);
  }
  const std::string title = input.ConsumeRemainingBytesAsString();

  const auto out = pendulite::browser_title(app, title);
  if (out && !pendulite::is_valid_utf8(*out)) {
    std::abort();
  }
  if (!pendulite::is_browser(app) && out != pendulite::to_valid_utf8(title)) {
    std::abort();
  }
  (void)pendulite::is_private_window(title);
  (void)pendulite::is_address_like(title);
  std::size_t total = 0;
  for (const auto piece : pendulite::split_title_segments(title)) {
    total += piece.size();
  }
  if (total > title.size()) {
    std::abort();
  }
  if (pendulite::strip_invisible(title).size() > title.size()) {
    std::abort();
  }
  return 0;
}
