import { describe, expect, it, vi } from "vitest";
import type { Bridge, BridgeEvent, Unlisten } from "../../src/desktop/bridge";
import { chooseScreen, DesktopController } from "../../src/desktop/controller";
import { TimerStore } from "../../src/home/timer";
import { ServiceClient } from "../../src/lib/service-client";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const snapshot = (signedIn: boolean, serverUrl = "https://a.example") => ({
  signedIn,
  serverUrl,
  deviceName: "",
  captureSupported: true,
  permissions: { accessibility: "granted" },
  signedOutReason: null,
});

/** A bridge whose every answer the test hands out by hand. */
function manualBridge() {
  const invokes: { command: string; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  const listens: { event: string; handler: (e: BridgeEvent) => void; answer: ReturnType<typeof deferred<Unlisten>> }[] = [];
  const bridge: Bridge = {
    invoke: (command) => {
      const answer = deferred<unknown>();
      invokes.push({ command, answer });
      return answer.promise;
    },
    listen: (event, handler) => {
      const answer = deferred<Unlisten>();
      listens.push({ event, handler, answer });
      return answer.promise;
    },
  };
  return { bridge, invokes, listens };
}

function controllerOn(bridge: Bridge) {
  const client = new ServiceClient(() => Promise.reject(new Error("no network in unit tests")));
  return new DesktopController(bridge, client, new TimerStore(client));
}

describe("the desktop controller", () => {
  it("undoes a listener registration that completes after teardown", async () => {
    const { bridge, listens } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    expect(listens.map((l) => l.event)).toEqual([
      "auth-changed",
      "settings-changed",
      "show-captured-today",
      "idle-return-prompt",
      "no-timer-nudge",
    ]);
    const unlistens = listens.map(() => vi.fn());
    listens[0]!.answer.resolve(unlistens[0]!);
    await Promise.resolve();
    controller.dispose();
    listens.slice(1).forEach((l, i) => l.answer.resolve(unlistens[i + 1]!));
    await vi.waitFor(() => unlistens.forEach((u) => expect(u).toHaveBeenCalledTimes(1)));
  });

  it("keeps the newest snapshot when an older request answers last", async () => {
    const { bridge, invokes, listens } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    listens.find((l) => l.event === "auth-changed")!.handler({ payload: true });
    const [first, second] = invokes.filter((i) => i.command === "desktop_state");
    second!.answer.resolve(snapshot(true));
    await vi.waitFor(() => expect(controller.state.get().snapshot?.signedIn).toBe(true));
    first!.answer.resolve(snapshot(false));
    await new Promise((r) => setTimeout(r, 0));
    expect(chooseScreen(controller.state.get())).toBe("home");
  });

  it("drops answers and events that arrive after teardown", async () => {
    const { bridge, invokes, listens } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    const signedIn = vi.fn();
    void controller.signIn("https://a.example").then(signedIn);
    controller.dispose();
    invokes.find((i) => i.command === "sign_in")!.answer.resolve(null);
    invokes.find((i) => i.command === "desktop_state")!.answer.resolve(snapshot(true));
    listens.find((l) => l.event === "idle-return-prompt")!.handler({
      payload: { entryId: "e", awayStart: "a", awayEnd: "b" },
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(signedIn).not.toHaveBeenCalled();
    expect(controller.state.get().snapshot).toBeNull();
    expect(controller.state.get().idlePrompt).toBeNull();
    expect(invokes.filter((i) => i.command === "desktop_state")).toHaveLength(1);
  });
});
