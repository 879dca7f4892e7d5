// apply_privacy over a corpus of realistic window titles, with the filter built for every span as the
// capture path does: built-in lists only, and with 20 user title patterns, against a filter that
// compiles every title pattern afresh for each span.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "privacy/privacy_filter.hpp"

namespace pendulite {
namespace {

// The app name and title of one captured window; the pair becomes the app and title of each
// benchmarked span.
struct Window {
  std::string app;
  std::string title;
};

// Draws one entry uniformly. The distribution's bounds are inclusive, so 0 to N - 1 covers every
// index, for example 0 to 4 for the five browsers. Each call advances rng, so the corpus depends
// on the order of the calls.
template <std::size_t N>
const char* pick(std::mt19937& rng, const std::array<const char*, N>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

std::vector<Window> make_corpus(std::size_t count) {
  // A fixed seed gives the same corpus on every run and to all four benchmarks, so their times
  // compare on one input.
  std::mt19937 rng(20240501);
  const std::array<const char*, 5> browsers = {"Google Chrome", "Firefox", "Microsoft Edge", "Brave Browser", "chrome"};
  const std::array<const char*, 12> pages = {
      "Pull request #4821: Fix flaky upload retry",
      "Inbox (3) - Gmail",
      "Quarterly planning - Google Docs",
      "rust - How do I split a string? - Stack Overflow",
      "YouTube",
      "Jira - Sprint 42 board",
      "Dashboard | Grafana",
      "Sign in - Google Accounts",
      "Online Banking - Account overview",
      "New Tab",
      "Wikipedia, the free encyclopedia",
      "Überblick · Projekte — Notion",
  };
  const std::array<const char*, 8> urls = {
      "github.com/pendulite/desktop/pull/4821",
      "https://accounts.example.com/o/oauth2/"
      "auth?client_id=abc&redirect_uri=https%3A%2F%2Fapp.example.com%2Fcb%3Fstate%3Dxyz&state=q1",
      "https://docs.example.com/d/1a2b3c/edit#heading=h.4",
      "localhost:3000/settings",
      "https://shop.example.com/cart?item=42&session_token=deadbeef",
      "example.org/search?q=privacy+filter&page=2",
      "192.168.1.10:8080/admin",
      "https://news.example.com/2024/05/01/story.html",
  };
  const std::array<const char*, 10> files = {"main.rs",    "privacy_filter.cpp", "README.md", "settings.json",
                                             "Cargo.toml", "index.ts",           "notes.txt", "schema.sql",
                                             "App.tsx",    "build.gradle"};
  const std::array<const char*, 6> projects = {"pendulite", "desktop", "web-client", "infra", "docs", "api"};
  const std::array<const char*, 8> commands = {"cargo test",
                                               "npm run build",
                                               "git log --oneline",
                                               "htop",
                                               "ssh deploy@10.0.0.5",
                                               "vim /etc/hosts",
                                               "curl https://api.example.com/v1/items?api_key=s3cr3t",
                                               "python3 manage.py runserver"};
  const std::array<const char*, 8> subjects = {"Re: Release 0.2.6 checklist",
                                               "Invoice #2024-0419",
                                               "Your password was changed",
                                               "Lunch on Friday?",
                                               "[pendulite/desktop] CI failed on main",
                                               "Fwd: Offsite agenda",
                                               "Weekly report",
                                               "Meeting notes — design review"};

  std::vector<Window> corpus;
  corpus.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The index's last digit fixes the mix. Every ten windows hold three plain browser pages, one
    // browser title with an address, two Visual Studio Code, one Notepad++, one terminal, one
    // Thunderbird and one Outlook; for example, i = 13 gives an address title.
    switch (i % 10) {
      case 0:
      case 1:
      case 2: {  // browser page, its site, the browser
        // One draw names both the app and the title's suffix, so the two always agree.
        const std::string browser = pick(rng, browsers);
        corpus.push_back({browser, std::string(pick(rng, pages)) + " - " + browser});
        break;
      }
      case 3: {  // browser page with an address in its title
        const std::string browser = pick(rng, browsers);
        corpus.push_back({browser, std::string("Docs at ") + pick(rng, urls) + " - " + browser});
        break;
      }
      case 4:
      case 5:  // editors
        corpus.push_back({"Visual Studio Code",
                          std::string(pick(rng, files)) + " - " + pick(rng, projects) + " - Visual Studio Code"});
        break;
      case 6:
        corpus.push_back(
            {"Notepad++", std::string("C:\\src\\") + pick(rng, projects) + "\\" + pick(rng, files) + " - Notepad++"});
        break;
      case 7:  // terminals
        corpus.push_back({"Windows Terminal",
                          std::string("dev@workstation: ~/src/") + pick(rng, projects) + " — " + pick(rng, commands)});
        break;
      case 8:  // mail clients
        corpus.push_back({"Thunderbird", std::string(pick(rng, subjects)) + " - Mozilla Thunderbird"});
        break;
      default:
        corpus.push_back(
            {"Outlook", std::string("Inbox - ") + "someone" + std::to_string(i % 97) + "@example.com - Outlook"});
        break;
    }
  }
  return corpus;
}

const std::vector<Window>& corpus() {
  // The corpus is built on the first call and kept for the process. The 12,000 windows are made
  // once, before any timed loop, and shared by every benchmark.
  static const std::vector<Window> windows = make_corpus(12000);
  return windows;
}

// Both modes get the two extra denied apps, and neither name is among the corpus's apps. The 20
// title patterns come only with with_patterns; for instance, the corpus title "Invoice #2024-0419
// - Mozilla Thunderbird" matches the invoice pattern.
Settings user_settings(bool with_patterns) {
  Settings settings;
  settings.extraDeniedApps = {"Signal", "KeyVault Manager"};
  if (with_patterns) {
    settings.extraDeniedTitles = {
        R"((?i)\bconfidential\b)",
        R"((?i)salary)",
        R"((?i)\bpayroll\b)",
        R"((?i)medical)",
        R"((?i)\bhr portal\b)",
        R"((?i)invoice\s+#?\d+)",
        R"((?i)\b(?:diagnosis|prescription)\b)",
        R"(^Private:)",
        R"((?i)tax return)",
        R"((?i)\binterview\b)",
        R"((?i)performance review)",
        R"((?i)\bnda\b)",
        R"((?i)lawsuit)",
        R"((?i)\bdivorce\b)",
        R"((?i)therapy)",
        R"((?i)\bjob (?:offer|application)\b)",
        R"((?i)\bresign)",
        R"(\b[A-Z]{2}\d{6}\b)",
        R"((?i)\bpersonal\b)",
        R"((?i)\bpayslip\b)",
    };
  }
  return settings;
}

// Build is a template argument, so both builders run the same loop and the call to each is fixed
// at compile time.
template <PrivacyFilter (*Build)(const Settings&)>
void run(benchmark::State& state, bool with_patterns) {
  const Settings settings = user_settings(with_patterns);
  const std::vector<Window>& windows = corpus();
  std::size_t next = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const Window& window = windows[next];
    // Steps through the corpus and wraps: after index 11,999 of the 12,000 windows, the next is 0.
    next = next + 1 == windows.size() ? 0 : next + 1;
    // Built for every span, from the settings in force, as record_span does.
    const PrivacyFilter filter = Build(settings);
    // Only app and title vary; the start and end texts are the same in every span.
    const std::optional<Span> out =
        apply_privacy(filter, Span{window.app, window.title, "2024-05-01T09:00:00.000Z", "2024-05-01T09:00:30.000Z"});
    // A dropped span (no value) and a span whose title was emptied both count 0.
    kept += out && !out->title.empty() ? 1 : 0;
    // Keeps the result alive so the compiler cannot drop the filtering as unused.
    benchmark::DoNotOptimize(out);
  }
  // One span per iteration, so items per second means spans filtered per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // The share of spans whose title survived, from 0 to 1; for example, 9,000 kept of 12,000
  // iterations gives 0.75.
  state.counters["kept_titles"] =
      benchmark::Counter(static_cast<double>(kept) / static_cast<double>(state.iterations()));
}

// Each builder runs with and without the user patterns, four combinations in all.
void BM_BuiltInLists(benchmark::State& state) { run<build_privacy_filter>(state, false); }
void BM_BuiltInLists_Recompiling(benchmark::State& state) { run<build_privacy_filter_uncached>(state, false); }
void BM_With20UserPatterns(benchmark::State& state) { run<build_privacy_filter>(state, true); }
void BM_With20UserPatterns_Recompiling(benchmark::State& state) { run<build_privacy_filter_uncached>(state, true); }

// Each benchmark keeps iterating until at least 2 s have been measured.
BENCHMARK(BM_BuiltInLists)->MinTime(2.0);
BENCHMARK(BM_BuiltInLists_Recompiling)->MinTime(2.0);
BENCHMARK(BM_With20UserPatterns)->MinTime(2.0);
BENCHMARK(BM_With20UserPatterns_Recompiling)->MinTime(2.0);

}  // namespace
}  // namespace pendulite

// Supplies main, which reads the library's command-line flags and runs the four registered
// benchmarks.
BENCHMARK_MAIN();
