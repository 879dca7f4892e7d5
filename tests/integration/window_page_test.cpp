// The window's page as WebKitGTK renders it, in a real window driven through WebDriver: every asset
// reaches the page with its type (so that style sheets apply and fonts load), and the page is styled.
// Both the test build's own page and, when it has been built, the real web client.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "asset_store.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/web_driver.hpp"

namespace pendulite {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::filesystem::path kHost = std::string(PENDULITE_BINARY_DIR) + "/tests/pendulite_window_host";

struct PageCase {
  std::string name;
  std::filesystem::path window;
  std::filesystem::path assets;
};

void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name << " (" << page.window << ")"; }

std::vector<PageCase> page_cases() {
  std::vector<PageCase> cases{
      {"own_page", std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite-window", PENDULITE_WEB_ASSETS_DIR}};
  if (!std::string(PENDULITE_WEB_CLIENT_WINDOW).empty()) {
    cases.push_back({"web_client", PENDULITE_WEB_CLIENT_WINDOW, std::string(PENDULITE_SOURCE_DIR) + "/web/dist"});
  }
  return cases;
}

// Every file the window embeds, as the page addresses it.
std::vector<std::string> asset_addresses(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back("/" + entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class WindowPageTest : public ::testing::TestWithParam<PageCase> {
protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/with-test-session.sh)";
  }
  test::Sandbox sandbox_;
};

TEST_P(WindowPageTest, EveryAssetCarriesItsTypeAndThePageIsStyled) {
  const PageCase& page = GetParam();
  test::WebDriverSession driver(
      kHost, {page.window.string()},
      {"XDG_DATA_HOME=" + (sandbox_ / "data").string(), "XDG_CACHE_HOME=" + (sandbox_ / "cache").string()},
      sandbox_ / "driver.txt");
  ASSERT_TRUE(driver.started()) << driver.failure() << test::read_file(sandbox_ / "driver.txt");
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto ready =
            driver.script("return document.readyState === 'complete' && !!document.querySelector('.card')");
        return ready && *ready == true;
      },
      120s))
      << driver.failure();

  // What the scheme answers for each embedded file, as the page's own fetch sees it.
  const auto addresses = asset_addresses(page.assets);
  ASSERT_FALSE(addresses.empty());
  const auto answers = driver.script(R"JS(
    const out = {};
    for (const address of arguments[0]) {
      const answer = await fetch(address);
      out[address] = { status: answer.status, type: answer.headers.get("content-type"),
                       sniff: answer.headers.get("x-content-type-options") };
    }
    return out;)JS",
                                     json::array({addresses}));
  ASSERT_TRUE(answers) << driver.failure();
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const json& answer = (*answers)[address];
    EXPECT_EQ(answer["status"], 200);
    const std::string_view expected = mime_type_for(address);
    EXPECT_NE(expected, "application/octet-stream") << "a file the window has no type for";
    EXPECT_EQ(answer["type"], std::string(expected));
    EXPECT_EQ(answer["sniff"], "nosniff");
  }

  // Every style sheet applies: an unread one has no rules. Every font face loads.
  const auto sheets = driver.script(R"JS(
    return Array.from(document.styleSheets, (sheet) => {
      let rules = -1;
      try { rules = sheet.cssRules.length; } catch (error) {}
      return { href: sheet.href, rules };
    });)JS");
  ASSERT_TRUE(sheets) << driver.failure();
  ASSERT_FALSE(sheets->empty());
  // The page's own style sheet, linked or in the page itself, is the one with the rules.
  int most_rules = 0;
  for (const json& sheet : *sheets) {
    EXPECT_GT(sheet["rules"].get<int>(), 0) << sheet.dump();
    most_rules = std::max(most_rules, sheet["rules"].get<int>());
  }
  EXPECT_GT(most_rules, 0) << "the page has no style sheet of its own: " << sheets->dump();
  const auto fonts = driver.script(R"JS(
    const faces = Array.from(document.fonts);
    await Promise.allSettled(faces.map((face) => face.load()));
    return faces.map((face) => ({ family: face.family, status: face.status }));)JS");
  ASSERT_TRUE(fonts) << driver.failure();
  for (const json& face : *fonts) EXPECT_EQ(face["status"], "loaded") << face.dump();

  // The key element is styled, not left at the browser's defaults.
  const auto style = driver.script(R"JS(
    const body = getComputedStyle(document.body);
    const card = getComputedStyle(document.querySelector(".card"));
    return { margin: body.marginTop, font: body.fontFamily, radius: card.borderTopLeftRadius,
             background: card.backgroundColor };)JS");
  ASSERT_TRUE(style) << driver.failure();
  EXPECT_EQ((*style)["margin"], "0px") << style->dump();
  EXPECT_NE((*style)["radius"], "0px") << style->dump();
  EXPECT_NE((*style)["background"], "rgba(0, 0, 0, 0)") << style->dump();
  if (!fonts->empty()) {
    EXPECT_NE((*style)["font"].get<std::string>().find((*fonts)[0]["family"].get<std::string>()), std::string::npos)
        << style->dump();
  }
}

// Lines of the host's output that say what the window sent to the browser.
std::vector<std::string> opened_addresses(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream lines(test::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("open ")) out.push_back(line.substr(5));
  }
  return out;
}

// What the user clicks: web addresses go to the browser, whether in this frame or a new window; other
// schemes go nowhere; the app stays.
TEST(WindowPageClicks, WebAddressesTheUserOpensGoToTheBrowserAndTheAppStays) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/with-test-session.sh)";
  test::Sandbox sandbox;
  const auto log = sandbox / "driver.txt";
  test::WebDriverSession driver(
      kHost, {std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite-window"},
      {"XDG_DATA_HOME=" + (sandbox / "data").string(), "XDG_CACHE_HOME=" + (sandbox / "cache").string()}, log);
  ASSERT_TRUE(driver.started()) << driver.failure() << test::read_file(log);
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto ready =
            driver.script("return document.readyState === 'complete' && !!document.querySelector('.card')");
        return ready && *ready == true;
      },
      120s));
  const auto made = driver.script(R"JS(
    window.__mark = "still the app";
    const link = (id, href, target) => {
      const a = document.createElement("a");
      Object.assign(a, { id, href, textContent: id });
      if (target) a.target = target;
      document.body.prepend(a);
    };
    const opener = (id, url) => {
      const b = document.createElement("button");
      Object.assign(b, { id, textContent: id, onclick: () => window.open(url) });
      document.body.prepend(b);
    };
    link("same", "https://example.test/same");
    link("blank", "https://example.test/blank", "_blank");
    opener("open", "http://example.test/opened");
    link("file", "file:///etc/hostname");
    link("file-blank", "file:///etc/hostname", "_blank");
    link("data", "data:text/html,elsewhere");
    opener("open-file", "file:///etc/hostname");
    return true;)JS");
  ASSERT_TRUE(made && *made == true) << driver.failure();

  struct Case {
    std::string element;
    std::string opened;  // empty: nothing goes to the browser
  };
  const std::vector<Case> cases{{"#blank", "https://example.test/blank"},
                                {"#file", ""},
                                {"#open", "http://example.test/opened"},
                                {"#file-blank", ""},
                                {"#same", "https://example.test/same"},
                                {"#data", ""},
                                {"#open-file", ""},
                                {"#blank", "https://example.test/blank"}};
  std::vector<std::string> expected;
  for (const Case& step : cases) {
    SCOPED_TRACE(step.element);
    ASSERT_TRUE(driver.click(step.element)) << driver.failure();
    if (!step.opened.empty()) {
      expected.push_back(step.opened);
      ASSERT_TRUE(test::wait_until([&] { return opened_addresses(log).size() >= expected.size(); }, 60s));
    }
    // A refused address is followed by an opened one, whose arrival shows the refusal was decided.
    EXPECT_EQ(driver.url(), "pendulite://localhost/app/");
    EXPECT_EQ(driver.script("return window.__mark"), "still the app");
  }
  EXPECT_EQ(opened_addresses(log), expected);
}

// Killed outright, whatever started the host leaves nothing behind: the host ends with its parent,
// and a window ends with the host, so no test run leaves either running under init.
TEST(WindowHost, EndsWithItsParentAndItsWindowEndsWithIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (scripts/with-test-session.sh)";
  struct Case {
    std::string name;
    bool kill_host;  // false: its parent is killed
  };
  for (const Case& step : {Case{"parent killed", false}, Case{"host killed", true}}) {
    SCOPED_TRACE(step.name);
    test::Sandbox sandbox;
    // A shell stands for the driver: it starts the host, says its number and waits.
    test::Process parent(test::SpawnOptions{
        .argv = {"/bin/sh", "-c", R"("$0" "$1" & echo $!; wait)", kHost.string(),
                 std::string(PENDULITE_BINARY_DIR) + "/desktop/pendulite-window"},
        .environment = test::environment_with(
            {"XDG_DATA_HOME", "XDG_CACHE_HOME"},
            {"XDG_DATA_HOME=" + (sandbox / "data").string(), "XDG_CACHE_HOME=" + (sandbox / "cache").string()}),
        .pipe_stdout = true});
    ASSERT_TRUE(parent.started());
    const auto host_text = parent.read_line();
    ASSERT_TRUE(host_text.has_value());
    // Whatever the outcome, neither outlives the case.
    struct Leftovers {
      pid_t host = 0;
      pid_t window = 0;
      Leftovers() = default;
      Leftovers(const Leftovers&) = delete;
      Leftovers& operator=(const Leftovers&) = delete;
      ~Leftovers() {
        for (const pid_t pid : {host, window}) {
          if (pid > 0 && !test::has_ended(pid)) ::kill(pid, SIGKILL);
        }
      }
    } left;
    left.host = std::stoi(*host_text);
    const pid_t host = left.host;
    ASSERT_TRUE(test::wait_until(
        [&] {
          const auto windows = test::children_named(host, "pendulite-window");
          if (windows.size() == 1) left.window = windows.front();
          return left.window > 0;
        },
        120s));

    if (step.kill_host) {
      ASSERT_EQ(::kill(host, SIGKILL), 0);
    } else {
      parent.signal(SIGKILL);
      ASSERT_TRUE(parent.wait_exit().has_value());
    }
    EXPECT_TRUE(test::wait_until([&] { return test::has_ended(host); }, 60s)) << "the host outlived its parent";
    EXPECT_TRUE(test::wait_until([&] { return test::has_ended(left.window); }, 60s)) << "the window outlived its agent";
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, WindowPageTest, ::testing::ValuesIn(page_cases()),
                         [](const auto& page) { return page.param.name; });

}  // namespace
}  // namespace pendulite
