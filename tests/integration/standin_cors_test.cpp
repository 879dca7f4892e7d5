// The stand-in as the service must behave for the page in the agent's window, which is served from
// "pendulite://localhost" and calls the service from there: the browser's pre-flight and the answers
// themselves carry the CORS headers for that origin, and for no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"
#include "support/raw_tcp.hpp"

namespace pendulite {
namespace {

namespace si = standin;

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  [[nodiscard]] std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
      if (n == name) values.push_back(v);
    }
    return values;
  }
  [[nodiscard]] std::string one(const std::string& name) const {
    const auto values = all(name);
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
  }
};

// One request on a connection of its own, read until the stand-in closes it.
Answer ask(const si::Server& server, const std::string& head, const std::string& body = "") {
  test::TcpClient client(server.port());
  EXPECT_TRUE(client.connected());
  std::string request = head + "Host: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  EXPECT_TRUE(client.send(request + "\r\n" + body));
  const auto raw = client.read_to_close();
  Answer answer;
  if (!raw) return answer;
  const std::size_t head_end = raw->find("\r\n\r\n");
  answer.status = std::stoi(raw->substr(9, 3));
  answer.body = raw->substr(head_end + 4);
  std::size_t at = raw->find("\r\n") + 2;
  while (at < head_end) {
    const std::size_t end = raw->find("\r\n", at);
    const std::string line = raw->substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    answer.headers.emplace_back(std::move(name), std::move(value));
    at = end + 2;
  }
  return answer;
}

std::string preflight(const std::string& path, const std::string& origin, const std::string& method) {
  return "OPTIONS " + path + " HTTP/1.1\r\nOrigin: " + origin + "\r\nAccess-Control-Request-Method: " + method +
         "\r\nAccess-Control-Request-Headers: authorization,content-type,x-device-name\r\n";
}

class StandinCors : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(server_.start().has_value()); }

  std::string authorised(const std::string& method, const std::string& path, const std::string& origin,
                         bool with_body) {
    std::string head = method + " " + path + " HTTP/1.1\r\nOrigin: " + origin +
                       "\r\nAccept: application/json\r\nAuthorization: Bearer " + token_ +
                       "\r\nX-Device-Name: Test Machine\r\n";
    if (with_body) head += "Content-Type: application/json\r\n";
    return head;
  }

  si::Server server_;
  std::string token_ = server_.issue_tokens().access_token;
};

TEST_F(StandinCors, ThePreflightOfTheWindowsOriginIsAnswered) {
  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    for (const std::string path : {"/api/timer", "/api/timer/start", "/api/activity", "/api/entries/e1/split"}) {
      SCOPED_TRACE(method + " " + path);
      const Answer answer = ask(server_, preflight(path, "pendulite://localhost", method));
      EXPECT_EQ(answer.status, 204);
      EXPECT_EQ(answer.one("access-control-allow-origin"), "pendulite://localhost");
      EXPECT_EQ(answer.one("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE");
      EXPECT_EQ(answer.one("access-control-allow-headers"), "accept, authorization, content-type, x-device-name");
      EXPECT_EQ(answer.one("access-control-max-age"), "600");
      EXPECT_EQ(answer.one("vary"), "Origin");
      EXPECT_TRUE(answer.all("access-control-allow-credentials").empty());
    }
  }
}

TEST_F(StandinCors, TheWindowCanReadTheTimerAndStartAndStopIt) {
  const std::string origin = "pendulite://localhost";
  const Answer none = ask(server_, authorised("GET", "/api/timer", origin, false));
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.one("access-control-allow-origin"), origin);
  EXPECT_EQ(none.one("vary"), "Origin");
  EXPECT_EQ(nlohmann::json::parse(none.body)["entry"], nullptr);

  const Answer started = ask(server_, authorised("POST", "/api/timer/start", origin, true), "{}");
  EXPECT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.one("access-control-allow-origin"), origin);
  const Answer running = ask(server_, authorised("GET", "/api/timer", origin, false));
  const auto entry = nlohmann::json::parse(running.body)["entry"];
  ASSERT_TRUE(entry.is_object()) << running.body;
  EXPECT_TRUE(entry["id"].is_string());
  EXPECT_TRUE(entry["startedAt"].is_string());

  const Answer stopped = ask(server_, authorised("POST", "/api/timer/stop", origin, true), "{}");
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.one("access-control-allow-origin"), origin);
  EXPECT_FALSE(server_.running_timer().has_value());

  const Answer projects = ask(server_, authorised("GET", "/api/projects", origin, false));
  EXPECT_EQ(projects.status, 200);
  EXPECT_EQ(projects.one("access-control-allow-origin"), origin);

  // A refused token is readable too, so that the page can renew it.
  token_ = "not-issued";
  const Answer refused = ask(server_, authorised("GET", "/api/timer", origin, false));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.one("access-control-allow-origin"), origin);
}

TEST_F(StandinCors, OtherOriginsGetNoneOfTheHeaders) {
  for (const std::string origin :
       {"https://evil.example", "null", "pendulite://localhost.evil.example", "http://localhost"}) {
    SCOPED_TRACE(origin);
    const Answer pre = ask(server_, preflight("/api/timer/start", origin, "POST"));
    EXPECT_EQ(pre.status, 403);
    EXPECT_TRUE(pre.all("access-control-allow-origin").empty());
    EXPECT_TRUE(pre.all("access-control-allow-headers").empty());
    const Answer got = ask(server_, authorised("GET", "/api/timer", origin, false));
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.all("access-control-allow-origin").empty());
    EXPECT_EQ(got.one("vary"), "Origin");
  }
  // The agent itself sends no Origin and is served as before.
  const Answer plain =
      ask(server_, "GET /api/timer HTTP/1.1\r\nAccept: application/json\r\nAuthorization: Bearer " + token_ + "\r\n");
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(plain.all("access-control-allow-origin").empty());
}

TEST(StandinTimer, CanStartWithATimerRunningOnAProject) {
  si::Options options;
  options.timer_running = true;
  si::Server server(options);
  const auto running = server.running_timer();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->projectId, "p-writing");
  EXPECT_FALSE(running->stoppedAt.has_value());
}

}  // namespace
}  // namespace pendulite
