import { describe, expect, it, vi } from "vitest";
import type { Bridge, BridgeEvent, Unlisten } from "../../src/desktop/bridge";
import { chooseScreen, DesktopController } from "../../src/desktop/controller";
import { TimerStore } from "../../src/home/timer";
import { ServiceClient } from "../../src/lib/service-client";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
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
      "agent-status",
      "timer-changed",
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

  it("an agent without agent_status is an older one: no status, no timer refresh asked of it", async () => {
    const { bridge, invokes } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    invokes.find((i) => i.command === "agent_status")!.answer.reject("unknown command agent_status");
    await vi.waitFor(() => expect(controller.state.get().agentFeatures).toBe(false));
    await controller.refreshAgentTimer();
    await controller.reloadStatus();
    expect(invokes.filter((i) => i.command === "refresh_timer" || i.command === "agent_status")).toHaveLength(1);
    expect(controller.state.get().agentStatus).toBeNull();
  });

  it("takes the agent's status and its running entry from their events", async () => {
    const { bridge, listens } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    const on = (event: string) => listens.find((l) => l.event === event)!.handler;
    on("agent-status")({ payload: { capturing: true, signedIn: true, pendingSpans: 4, lastUploadAt: null, storeError: "disk full", droppedSpans: -3 } });
    expect(controller.state.get().agentStatus).toMatchObject({ pendingSpans: 4, storeError: "disk full", droppedSpans: 0 });
    expect(controller.state.get().agentFeatures).toBe(true);
    on("agent-status")({ payload: { capturing: "yes" } });
    expect(controller.state.get().agentStatus?.pendingSpans).toBe(4);

    on("timer-changed")({ payload: { id: "e1", startedAt: "2026-03-10T09:00:00Z", projectName: "Writing" } });
    expect(controller.timer.state.get()).toMatchObject({ phase: "ready", entry: { id: "e1", projectName: "Writing" } });
    on("timer-changed")({ payload: { id: 5 } });
    expect(controller.timer.state.get().entry?.id).toBe("e1");
    on("timer-changed")({ payload: null });
    expect(controller.timer.state.get().entry).toBeNull();
  });

  it("asks before signing out while a timer runs", async () => {
    const { bridge, invokes, listens } = manualBridge();
    const controller = controllerOn(bridge);
    controller.start();
    listens.find((l) => l.event === "timer-changed")!.handler({ payload: { id: "e1", startedAt: "2026-03-10T09:00:00Z", projectName: null } });
    await controller.requestSignOut();
    expect(controller.state.get().confirmSignOut).toBe(true);
    expect(invokes.some((i) => i.command === "sign_out")).toBe(false);
    controller.cancelSignOut();
    expect(controller.state.get().confirmSignOut).toBe(false);
    const done = controller.signOut();
    invokes.find((i) => i.command === "sign_out")!.answer.resolve(null);
    await done;
    expect(controller.state.get().confirmSignOut).toBe(false);
  });
});
