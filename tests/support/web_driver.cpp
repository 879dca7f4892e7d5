#include "support/web_driver.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pendulite::test {
namespace {

using nlohmann::json;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

WebDriverSession::WebDriverSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment, const std::filesystem::path& log) {
  port_ = free_port();
  auto env = environment_with({"PENDULITE_WINDOW_AUTOMATION"}, environment);
  env.emplace_back("PENDULITE_WINDOW_AUTOMATION=1");
  driver_ = Process(SpawnOptions{.argv = {"WebKitWebDriver", "--port=" + std::to_string(port_)},
                                 .environment = env,
                                 .stdout_file = log,
                                 .stderr_file = log});
  httplib::Client client("127.0.0.1", port_);
  if (!wait_until([&] { return static_cast<bool>(client.Get("/status")); }, std::chrono::seconds(60))) {
    failure_ = "WebKitWebDriver did not start";
    return;
  }
  const json capabilities{
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program.string()}, {"args", args}}}}}}}};
  const auto created = call("POST", "/session", capabilities);
  if (!created) return;
  const auto id = created->find("sessionId");
  if (id == created->end() || !id->is_string()) {
    failure_ = "no session: " + created->dump();
    return;
  }
  session_ = "/session/" + id->get<std::string>();
}

WebDriverSession::~WebDriverSession() {
  if (!session_.empty()) (void)call("DELETE", session_, json());
  driver_.signal(SIGTERM);
  (void)driver_.wait_exit(std::chrono::seconds(30));
}

std::optional<json> WebDriverSession::call(const std::string& method, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port_);
  // A session's first page can take minutes to start under sanitizers on a loaded machine.
  client.set_read_timeout(300, 0);
  httplib::Result answer = method == "GET"      ? client.Get(path.c_str())
                           : method == "DELETE" ? client.Delete(path.c_str())
                                                : client.Post(path.c_str(), body.dump(), "application/json");
  if (!answer) {
    failure_ = method + " " + path + ": no answer";
    return std::nullopt;
  }
  const json parsed = json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || parsed.is_discarded() || !parsed.contains("value")) {
    failure_ = method + " " + path + ": " + std::to_string(answer->status) + " " + answer->body;
    return std::nullopt;
  }
  return parsed["value"];
}

std::optional<json> WebDriverSession::script(const std::string& body, const json& args) {
  if (session_.empty()) return std::nullopt;
  return call("POST", session_ + "/execute/sync", json{{"script", body}, {"args", args}});
}

bool WebDriverSession::click(const std::string& selector) {
  if (session_.empty()) return false;
  const auto found = call("POST", session_ + "/element", json{{"using", "css selector"}, {"value", selector}});
  if (!found || !found->is_object() || found->empty()) return false;
  const json id = found->begin().value();
  if (!id.is_string()) return false;
  return call("POST", session_ + "/element/" + id.get<std::string>() + "/click", json::object()).has_value();
}

std::optional<std::string> WebDriverSession::url() {
  if (session_.empty()) return std::nullopt;
  auto value = call("GET", session_ + "/url", json());
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace pendulite::test
