#pragma once
// What the loopback origin serves of its own: the opening page that trades the one-time secret of
// its address's fragment for a session, the bridge every page of the web client gets, and the page
// shown when a session is missing. Their scripts are files of their own, so these pages' policy allows
// no inline script at all.
#include <string_view>

namespace pendulite {

inline constexpr std::string_view kBootstrapPath = "/pendulite-bootstrap.js";
inline constexpr std::string_view kBridgePath = "/pendulite-bridge.js";

inline constexpr std::string_view kBootstrapPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <meta name="color-scheme" content="light dark" />
    <title>Pendulite</title>
    <!-- Without one the browser asks for /favicon.ico, which needs the session this page has not got yet. -->
    <link rel="icon" href="data:," />
    <script src="/pendulite-bootstrap.js"></script>
  </head>
  <body style="font-family: system-ui, sans-serif; margin: 3rem auto; max-width: 32rem; padding: 0 1rem">
    <p id="status">Opening Pendulite…</p>
  </body>
</html>
)HTML";

// The secret never travels in a request line or a Referer: it sits in the fragment, which only this
// script reads, and leaves the address bar and the history before anything else happens.
inline constexpr std::string_view kBootstrapScript = R"JS((() => {
  "use strict";
  const secret = location.hash.slice(1);
  history.replaceState(null, "", location.pathname);
  const fail = (text) => {
    const show = () => { document.getElementById("status").textContent = text; };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", show);
    else show();
  };
  const open = () => location.replace("/app/");
  if (!secret) {
    open();
    return;
  }
  fetch("/session", {
    method: "POST",
    credentials: "same-origin",
    cache: "no-store",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ secret }),
  }).then((response) => {
    if (response.ok) open();
    else fail("This link to Pendulite has expired or was used already. Open Pendulite again from its tray icon.");
  }, () => fail("Pendulite cannot be reached. Open it again from its tray icon."));
})();
)JS";

// Published to every page of the web client that this origin serves, before the page's own scripts.
// The same shape as the desktop window's bridge: invoke, listen, emit.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__PENDULITE__")) return;
  const listeners = new Map();
  let nextListener = 1;
  let source = null;
  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    }).then(
      (response) => response.text().then((text) => {
        if (!response.ok) return Promise.reject(text || "Pendulite refused the call (" + response.status + ")");
        return text ? JSON.parse(text) : null;
      }),
      () => Promise.reject("Pendulite cannot be reached"));
  const deliver = (event, payload) => {
    const registered = listeners.get(event);
    if (!registered) return;
    for (const handler of Array.from(registered.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };
  // The agent keeps this page's events until the stream opens, and the stream opens once the page
  // has registered its first listeners (the rest of that turn of its script included), so none of
  // them is missed; a page that never listens opens it once loaded.
  const connect = () => {
    if (source) return;
    source = new EventSource("/events");
    source.onmessage = (message) => {
      let data;
      try {
        data = JSON.parse(message.data);
      } catch {
        return;
      }
      if (data && typeof data.event === "string") deliver(data.event, data.payload);
    };
    // Asked when another page took over or the agent hid the window. Browsers close only tabs that
    // a script opened or that hold a single page of history; others stay as they are.
    source.addEventListener("close", () => window.close());
  };
  window.addEventListener("load", () => setTimeout(connect, 0));
  const bridge = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("command must be a string");
      return post("/invoke", { command, args: args === undefined ? {} : args }).then((answer) =>
        answer && answer.ok ? answer.value : Promise.reject(answer ? answer.error : "no answer"));
    },
    listen(event, handler) {
      if (typeof event !== "string" || typeof handler !== "function") {
        return Promise.reject("listen needs an event name and a handler");
      }
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      setTimeout(connect, 0);
      return Promise.resolve(() => {
        const registered = listeners.get(event);
        if (registered) registered.delete(id);
      });
    },
    emit(event, payload) {
      if (typeof event !== "string") return Promise.reject("event must be a string");
      const value = payload === undefined ? null : payload;
      deliver(event, value);
      return post("/emit", { event, payload: value }).then(() => undefined);
    },
  };
  Object.defineProperty(window, "__PENDULITE__", { value: Object.freeze(bridge), enumerable: true });
})();
)JS";

inline constexpr std::string_view kNoSessionPage = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <meta name="color-scheme" content="light dark" />
    <title>Pendulite</title>
  </head>
  <body style="font-family: system-ui, sans-serif; margin: 3rem auto; max-width: 32rem; padding: 0 1rem">
    <p>This Pendulite page has expired. Open Pendulite again from its tray icon.</p>
  </body>
</html>
)HTML";

}  // namespace pendulite
