/*
 * Holds the page side of the bridge as a raw script with a "@SECRET@" placeholder, which
 * `bridge_script` fills with the window's secret. The script defines a frozen
 * `window.__PENDULITE__` with `invoke`, `listen` and `emit`, plus a non-enumerable `__deliver`
 * through which the native side pushes events.
 */
#pragma once
// The page's side of the bridge, injected at document start into the top frame of the window's own
// origin. Every message carries the window's secret, which no other origin's frame can read.
#include <string>
#include <string_view>

namespace pendulite {

// The script does nothing without the "pendulite" handler or when `__PENDULITE__` already exists.
// `invoke` resolves with the answer's value when it is ok and rejects with its error otherwise.
// `emit` reaches local listeners before posting to the window process. A throwing handler is
// rethrown from a timer, so later handlers still run. `listen` resolves to a function that removes
// that handler. `ready` is posted once, from a zero timer, so listeners added in the same script
// turn exist before queued events arrive.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.pendulite;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__PENDULITE__")) return;
  const secret = "@SECRET@";
  const listeners = new Map();
  let nextListener = 1;
  let announced = false;
  // Answers come as JSON text, so that objects keep the order of their members.
  const post = (message) => {
    try {
      return Promise.resolve(channel.postMessage(Object.assign({ secret }, message))).then((answer) =>
        typeof answer === "string" ? JSON.parse(answer) : answer);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
  };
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
  // Events wait in the window process until the page has registered its listeners: the first
  // listen, then the rest of the same turn of the page's script.
  const announce = () => {
    if (announced) return;
    announced = true;
    setTimeout(() => { post({ kind: "ready" }).catch(() => {}); }, 0);
  };
  const bridge = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("command must be a string");
      return post({ kind: "invoke", command, args: args === undefined ? {} : args }).then((answer) =>
        answer && answer.ok ? answer.value : Promise.reject(answer ? answer.error : "no answer"));
    },
    listen(event, handler) {
      if (typeof event !== "string" || typeof handler !== "function") {
        return Promise.reject("listen needs an event name and a handler");
      }
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      announce();
      return Promise.resolve(() => {
        const registered = listeners.get(event);
        if (registered) registered.delete(id);
      });
    },
    emit(event, payload) {
      if (typeof event !== "string") return Promise.reject("event must be a string");
      const value = payload === undefined ? null : payload;
      deliver(event, value);
      return post({ kind: "emit", event, payload: value }).then(() => undefined);
    },
  };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.defineProperty(window, "__PENDULITE__", { value: Object.freeze(bridge), enumerable: true });
})();)JS";

[[nodiscard]] inline std::string bridge_script(std::string_view secret) {
  std::string script(kBridgeScript);
  const std::string placeholder = "@SECRET@";
  // Only the first placeholder is replaced. The secret lands unescaped between double quotes, so
  // it must hold no quote, backslash or line break; the hex secrets made in main meet this.
  script.replace(script.find(placeholder), placeholder.size(), secret);
  return script;
}

}  // namespace pendulite
