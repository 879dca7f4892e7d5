#pragma once
// Debian's WebKitWebDriver driving a program whose window process allows automation through the test
// switch (PENDULITE_WINDOW_AUTOMATION=1): the session starts the program, and scripts run in the real
// WebKitGTK page of its window.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace pendulite::test {

class WebDriverSession {
public:
  // Starts the driver and a session whose browser is `program` with `args`; `environment` entries
  // ("NAME=value") are added to this process's. The driver's output goes to `log`.
  WebDriverSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, const std::filesystem::path& log);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Empty when the session could not be made; then `failure` says why.
  [[nodiscard]] bool started() const { return !session_.empty(); }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  // Runs a function body in the page with the given arguments; a promise it returns is awaited. The
  // value, or none when the call failed (the reason in `failure`).
  std::optional<nlohmann::json> script(const std::string& body, const nlohmann::json& args = nlohmann::json::array());
  // Clicks the first element that matches a CSS selector as a user would; false when it cannot.
  bool click(const std::string& selector);
  // The page's address, none when it cannot be read.
  std::optional<std::string> url();
  // The driver process, to find the program it started.
  [[nodiscard]] pid_t driver_pid() const { return driver_.pid(); }

private:
  std::optional<nlohmann::json> call(const std::string& method, const std::string& path, const nlohmann::json& body);

  Process driver_;
  int port_ = 0;
  std::string session_;
  std::string failure_;
};

}  // namespace pendulite::test
