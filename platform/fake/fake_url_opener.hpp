#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace pendulite {

// Records the URLs; a test plays the browser through on_open_url.
class FakeUrlOpener : public UrlOpener {
public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_urls.emplace_back(url);
    }
    if (on_open_url) return on_open_url(std::string(url));
    return {};
  }

  std::function<std::expected<void, std::string>(const std::string&)> on_open_url;
  std::vector<std::string> opened_urls;

private:
  std::mutex mutex_;
};

}  // namespace pendulite
