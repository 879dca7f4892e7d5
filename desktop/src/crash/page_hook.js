// The page hook: run in every page of the main window before the page's own scripts, only while
// crash reporting runs. The agent embeds this file at build time and calls it with who reports
// (database, application, version); the browser tests load the same file.
(identity) => {
  "use strict";
  if (window.__BUGSPLAT__) return;
  const MAX_REPORTS = 20;
  const UPLOAD_TIMEOUT_MS = 30000;
  let sent = 0;
  const text = (value) => {
    try {
      return typeof value === "string" ? value : JSON.stringify(value) ?? String(value);
    } catch (_) {
      return String(value);
    }
  };
  const ownProperties = (value) => {
    const out = {};
    if (value === null || (typeof value !== "object" && typeof value !== "function")) return out;
    for (const name of Object.getOwnPropertyNames(value)) {
      try {
        out[name] = text(value[name]);
      } catch (_) {}
    }
    return out;
  };
  const report = (kind, error, message) => {
    if (sent >= MAX_REPORTS) return;
    sent += 1;
    const bridge = window.__PENDULITE__;
    const payload = {
      kind,
      message: text(message ?? ""),
      stack: error && error.stack ? String(error.stack) : "",
      properties: ownProperties(error),
      page: location.origin + location.pathname,
      versions: { agent: identity.version, webview: navigator.userAgent },
    };
    if (!bridge || typeof bridge.invoke !== "function") {
      console.warn("BugSplat: report failed", "the agent cannot be reached from this page");
      return;
    }
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the upload took longer than 30 s")), UPLOAD_TIMEOUT_MS);
    });
    Promise.race([bridge.invoke("report_page_error", { report: payload }), timeout])
      .catch((failure) => console.warn("BugSplat: report failed", failure && failure.message ? failure.message : String(failure)))
      .finally(() => clearTimeout(timer));
  };
  window.addEventListener("error", (event) => report("error", event.error, event.message));
  window.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    report("unhandledrejection", reason, reason && reason.message ? reason.message : reason);
  });
  Object.defineProperty(window, "__BUGSPLAT__", {
    value: Object.freeze({ database: identity.database, application: identity.application, maxReports: MAX_REPORTS }),
    configurable: false,
    writable: false,
  });
}
