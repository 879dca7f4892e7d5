import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  axeViolationsInBothThemes,
  BrowserFixture,
  deferred,
  expectExplainedError,
  screenshot,
  StubBridge,
  type BridgeMode,
} from "./harness";

const fx = new BrowserFixture();
beforeAll(() => fx.setUp());
afterAll(() => fx.tearDown());
afterEach(() => fx.closeContexts());

const DESKTOP_SCREENS = '[data-screen="starting"], [data-screen="sign-in"], [data-screen="onboarding"]';

describe("finding the bridge", () => {
  it.each<[string, BridgeMode]>([
    ["no bridge", "none"],
    ["only invoke", "invoke-only"],
    ["only listen", "listen-only"],
  ])("with %s the ordinary web client renders, with no desktop screen", async (name, mode) => {
    fx.service.entry = { id: "e1", startedAt: new Date().toISOString(), projectId: null };
    const bridge = new StubBridge();
    // The ordinary client talks to its own origin: point the page's /api at the stub service.
    const page = await fx.open(mode === "none" ? null : bridge, { mode });
    await page.route("**/api/**", async (route) => {
      const url = new URL(route.request().url());
      const answer = await fetch(`${fx.service.origin}${url.pathname}`, { method: route.request().method() });
      await route.fulfill({ status: answer.status, body: await answer.text(), contentType: "application/json" });
    });
    await page.reload();
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    expect(await page.locator(DESKTOP_SCREENS).count(), name).toBe(0);
    expect(await page.getByRole("button", { name: "Captured today" }).count(), name).toBe(0);
    expect(await page.getByRole("button", { name: "Sign out" }).count(), name).toBe(0);
    expect(bridge.calls, name).toEqual([]);
    if (mode === "none") {
      await screenshot(page, "ordinary");
      expect(await axeViolationsInBothThemes(page)).toEqual([]);
    }
  });
});

describe("teardown", () => {
  it("removes every listener when the page goes and ignores answers that come later", async () => {
    const late = deferred();
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    bridge.on("captured_today", () => late.promise);
    const page = await fx.open(bridge);
    await page.locator('[data-screen="home"]').waitFor();
    expect(await bridge.listeners(page)).toEqual([
      "agent-status",
      "auth-changed",
      "idle-return-prompt",
      "no-timer-nudge",
      "settings-changed",
      "show-captured-today",
      "timer-changed",
    ]);
    // The Today panel asks for the day as the home opens; the dialog asks once more.
    await expect.poll(() => bridge.commands("captured_today").length).toBe(1);
    await page.getByRole("button", { name: "Captured today" }).click();
    await expect.poll(() => bridge.commands("captured_today").length).toBe(2);

    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
    // Unlisten functions arrive as promises, so the listeners go a moment after the page does.
    await expect.poll(() => bridge.listeners(page)).toEqual([]);
    const statesBefore = bridge.commands("desktop_state").length;
    late.resolve([{ id: 1, app: "A", title: "", start: "2026-12-14T09:00:00Z", end: "2026-12-14T09:01:00Z", idle: false }]);
    await bridge.emit(page, "auth-changed", true);
    await bridge.emit(page, "idle-return-prompt", { entryId: "e", awayStart: "a", awayEnd: "b" });
    // Answers of the stub arrive in order: once a later call has come back and a frame has been
    // drawn, the late answer has been delivered and had its chance to show.
    await page.evaluate(async () => {
      await (window as unknown as { __stubInvoke: (c: string, a: null) => Promise<unknown> }).__stubInvoke("probe", null);
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(bridge.commands("desktop_state").length).toBe(statesBefore);
  });
});

describe("bad input", () => {
  it.each([
    ["not an object", "signed-in: yes"],
    ["signedIn of the wrong type", { signedIn: "true", serverUrl: "https://pendulite.example" }],
    ["signedIn missing", { serverUrl: "https://pendulite.example" }],
  ])("a snapshot with %s gives a clear message and a way to try again", async (_name, value) => {
    const bridge = new StubBridge();
    const good = bridge.snapshot;
    bridge.on("desktop_state", () => value);
    const page = await fx.open(bridge);
    await page.getByText(/^The agent's desktop state could not be read/).waitFor();
    await screenshot(page, "starting-unreadable");
    bridge.on("desktop_state", () => good);
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
  });

  it("a snapshot whose other members are missing or mistyped still shows the sign-in card", async () => {
    const bridge = new StubBridge();
    bridge.on("desktop_state", () => ({ signedIn: false, serverUrl: null, deviceName: 7, permissions: "granted" }));
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    expect(await page.getByLabel("Server URL").inputValue()).toBe("");
    expect(await page.getByRole("button", { name: "Sign in" }).isDisabled()).toBe(true);
    expect(await page.getByText(/This machine/).count()).toBe(0);
  });

  it("a desktop_state that fails shows its error on the starting card", async () => {
    const bridge = new StubBridge();
    bridge.on("desktop_state", () => {
      throw "poisoned lock: another task failed inside";
    });
    const page = await fx.open(bridge);
    await page.getByText("poisoned lock: another task failed inside").waitFor();
    await page.getByRole("heading", { name: "Starting…" }).waitFor();
  });

  it.each([["not a url"], ["ftp://pendulite.example"]])(
    "a server URL %j sends nothing and says why",
    async (serverUrl) => {
      const bridge = new StubBridge({ signedIn: true, serverUrl });
      const page = await fx.open(bridge);
      await page.getByText(/The server address .* is not/).waitFor();
      await page.getByRole("heading", { name: "Can't reach the service" }).waitFor();
      expect(bridge.commands("get_access_token")).toEqual([]);
      expect(fx.service.requests).toEqual([]);
    },
  );

  it("a service that answers HTML gets a message, not a broken page", async () => {
    fx.service.route("GET /api/timer", () => ({
      raw: "<!doctype html><h1>Welcome to nginx!</h1>",
      contentType: "text/html",
    }));
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge);
    await expectExplainedError(page, /does not answer as a Pendulite server/, "/api/timer answered 200 with something that is not JSON");
    expect(await page.locator("h1", { hasText: "nginx" }).count()).toBe(0);
  });

  it("a timer answer of the wrong shape is named, and a service that cannot be reached says so", async () => {
    fx.service.route("GET /api/timer", () => ({ body: { entry: { id: 5 } } }));
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge);
    await expectExplainedError(page, /does not answer as a Pendulite server/, "/api/timer answered with a timer this page cannot read");

    bridge.snapshot = { ...bridge.snapshot, serverUrl: "http://127.0.0.1:9" };
    await bridge.emit(page, "settings-changed", null);
    await expectExplainedError(page, "Can't reach the service at 127.0.0.1:9.", /^\/api\/timer could not reach the service/);
    expect(await page.locator('[data-timer="unreachable"] .error-message').innerText()).not.toMatch(/\/api\/|Failed to fetch|Load failed/);
  });

  it("a slow service shows that it is waiting, then the answer", async () => {
    const answer = deferred<{ body: unknown }>();
    fx.service.route("GET /api/timer", () => answer.promise);
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge);
    await page.getByText("Loading the timer…").waitFor();
    await page.getByText("The service is taking a while to answer…").waitFor();
    await screenshot(page, "home-slow");
    answer.resolve({ body: { entry: null } });
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
  });
});
