/*
 * Holds the two scripts the agent runs in the page: the reporting hook, called with the reporter's
 * identity, and the crash test's one-shot script, which throws a marked error and reports what
 * became of it through the bridge's crash-test-outcome event.
 */
#include "crash/page_scripts.hpp"

#include "json/strict_json.hpp"
#include "page_hook_source.hpp"

namespace pendulite {

// Each value goes through append_json_string so it stays one JSON string literal; the result is
// "(<hook source>)({"database":…,"application":…,"version":…});" and a newline.
std::string page_hook_script(std::string_view database, std::string_view application, std::string_view version) {
  std::string identity = "{\"database\":";
  append_json_string(identity, database);
  identity += ",\"application\":";
  append_json_string(identity, application);
  identity += ",\"version\":";
  append_json_string(identity, version);
  identity += "}";
  return "(" + std::string(kPageHookSource) + ")(" + identity + ");\n";
}

// Click state lives on window, so repeated clicks on one page share it and a click while another
// waits is refused. The error is thrown from an appended script element so it reaches the window's
// error listeners as an uncaught error, matched by identity; the wrapped console.warn counts the
// hook's failure line only after that. If the error has not arrived within 5 s the click ends;
// once it has, pending clears after 40 s.
const char* const kCrashTestScript = R"JS((() => {
  "use strict";
  const UPLOAD_TIMEOUT_MS = 40000;
  const HOOK_REPORT_CAP = 20;
  const REACH_TIMEOUT_MS = 5000;
  if (!window.__PENDULITE_CRASH_TEST_STATE__) {
    window.__PENDULITE_CRASH_TEST_STATE__ = { clicks: 0, pending: 0, thrown: 0 };
  }
  const state = window.__PENDULITE_CRASH_TEST_STATE__;
  state.clicks += 1;
  const click = state.clicks;
  const tell = (outcome) => {
    try {
      const bridge = window.__PENDULITE__;
      if (bridge && typeof bridge.emit === "function") {
        Promise.resolve(bridge.emit("crash-test-outcome", "click " + click + " on this page: " + outcome)).catch(() => {});
      }
    } catch (_) {}
  };
  if (state.pending !== 0) {
    tell("ignored, click " + state.pending + " is still waiting on its upload; try again in 45 s");
    return;
  }
  state.pending = click;
  const error = new Error("Pendulite crash test: JavaScript error from the tray menu");
  error["pendulite.crash_test"] = "javascript";
  let reached = false;
  let failed = false;
  const previousWarn = console.warn;
  console.warn = function (...args) {
    if (reached && !failed && args[0] === "BugSplat: report failed") {
      failed = true;
      tell("not sent: " + args[1]);
    }
    return previousWarn.apply(this, args);
  };
  const finish = () => {
    console.warn = previousWarn;
    state.pending = 0;
  };
  const onError = (event) => {
    if (event.error !== error) return;
    reached = true;
    window.removeEventListener("error", onError);
    if (!window.__BUGSPLAT__) {
      finish();
      tell("the error reached the window, but the reporting hook is not in this page (crash reporting is off), so nothing is sent");
      return;
    }
    state.thrown += 1;
    tell("the error reached the window's error handlers and the reporting hook is sending it");
    setTimeout(() => {
      finish();
      if (!failed) {
        tell("the hook gave no upload error, but that is no proof of a sent report: the hook drops reports silently once a page has sent " +
          HOOK_REPORT_CAP + "; this was crash test number " + state.thrown +
          " on this page, plus any errors the app itself reported; if the report is not in BugSplat, reload the window and try again");
      }
    }, UPLOAD_TIMEOUT_MS);
  };
  window.addEventListener("error", onError);
  window.__PENDULITE_CRASH_TEST__ = error;
  const script = document.createElement("script");
  script.text = "throw window.__PENDULITE_CRASH_TEST__;";
  (document.head || document.documentElement).appendChild(script);
  script.remove();
  delete window.__PENDULITE_CRASH_TEST__;
  setTimeout(() => {
    if (!reached) {
      window.removeEventListener("error", onError);
      finish();
      tell("the error never reached the window's error handlers, so nothing is sent");
    }
  }, REACH_TIMEOUT_MS);
})();
)JS";

}  // namespace pendulite
