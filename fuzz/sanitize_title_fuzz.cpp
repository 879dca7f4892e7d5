// Any title through the built-in privacy filter and the URL redaction: no crash, no hang, valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "privacy/privacy_filter.hpp"
#include "privacy/url_redaction.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pendulite::PrivacyFilter filter = pendulite::build_privacy_filter(pendulite::Settings{});
  FuzzedDataProvider input(data, size);
  const char* const apps[] = {"Google Chrome", "Notepad", "firefox", "Slack"};
  const std::string app = apps[input.ConsumeIntegralInRange<int>(0, 3)];
  const std::string title = input.ConsumeRemainingBytesAsString();

  if (!pendulite::is_valid_utf8(pendulite::sanitize_title(filter, app, title))) {
    std::abort();
  }
  const std::string redacted = pendulite::redact_urls_in_text(title);
  if (!pendulite::is_valid_utf8(redacted)) {
    std::abort();
  }
  if (!pendulite::is_valid_utf8(pendulite::redact_url(title))) {
    std::abort();
  }
  const auto decoded = pendulite::decode_form_component(title);
  if (decoded && !pendulite::is_valid_utf8(*decoded)) {
    std::abort();
  }
  return 0;
}
