#pragma once
// The window "main" as a tab of the user's own browser: the agent serves the embedded web client
// from a loopback origin, http://127.0.0.1:<port>, while a window is wanted, and opens that origin
// with a one-time secret in the address's fragment. The page trades the secret for a session cookie;
// every later request needs the session, the exact Host (no DNS rebinding) and, where it can change
// anything, this Origin. The page gets window.__PENDULITE__ with invoke, listen and emit, the same as
// in the desktop window: commands over POST /invoke, events over one Server-Sent Events stream.
//
// What a browser tab cannot do: it cannot be hidden, un-minimised or brought forward by the agent
// (each show opens a fresh tab and asks the older ones to close, which browsers allow only for tabs
// holding a single page of history), and scripts cannot be run in it from outside.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gzip_asset.hpp"
#include "platform/event_loop.hpp"
#include "platform/main_window.hpp"
#include "platform/url_opener.hpp"
#include "session_book.hpp"

namespace pendulite {

// Fills the buffer with cryptographically random bytes; the error is a text.
using RandomBytes = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

struct BrowserWindowOptions {
  std::span<const GzipAsset> assets;
  RandomBytes random;
  SessionLimits limits;
  // The server stops this long after the last page left and no opening address is pending.
  std::chrono::milliseconds idle_stop = std::chrono::minutes(2);
  // How often an open stream is written to when no event comes, which is how a page that went away
  // without a word is noticed.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  // The clock of secret and session expiry.
  SessionBook::Now now = [] { return std::chrono::steady_clock::now(); };
};

class BrowserMainWindow final : public MainWindow {
public:
  BrowserMainWindow(EventLoop& loop, UrlOpener& opener, BrowserWindowOptions options);
  ~BrowserMainWindow() override;
  BrowserMainWindow(const BrowserMainWindow&) = delete;
  BrowserMainWindow& operator=(const BrowserMainWindow&) = delete;

  bool has_main_window() override { return true; }
  void unminimize() override { open(); }
  void show() override { open(); }
  void hide() override;
  void focus() override { open(); }
  bool is_visible() override;
  std::optional<std::string> page_url() override;
  std::expected<std::string, std::string> run_script(std::string_view script) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_event_handler(PageEventHandler handler) override;

  // The port the origin is served on, 0 while no server runs.
  [[nodiscard]] std::uint16_t port();
  // Why the last opening failed (no server, no random bytes, the browser would not open), if it did.
  [[nodiscard]] std::optional<std::string> last_open_error();

  class Origin;

private:
  void open();

  std::shared_ptr<Origin> origin_;
};

}  // namespace pendulite
