// What the window learns from the agent beyond its snapshot: the status strip and its switches,
// the timer the tray also shows, the day so far, a sign-in that can be left, and signing out.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { axeViolationsInBothThemes, BrowserFixture, deferred, DEFAULT_STATUS, screenshot, StubBridge } from "./harness";

const fx = new BrowserFixture();
beforeAll(() => fx.setUp());
afterAll(() => fx.tearDown());
afterEach(() => fx.closeContexts());

function signedIn(): StubBridge {
  return new StubBridge({ signedIn: true, serverUrl: fx.service.origin }).withAgentFeatures(fx.service, {
    serverUrl: fx.service.origin,
  });
}

describe("the status strip", () => {
  it("says what capture does, follows agent-status, and its switches call the agent", async () => {
    const bridge = signedIn();
    bridge.status = { ...bridge.status, pendingSpans: 3, lastUploadAt: "2026-12-14T16:05:00Z" };
    bridge.on("set_capture_paused", (args) => {
      bridge.snapshot = { ...bridge.snapshot, capturePaused: args?.paused };
      bridge.status = { ...bridge.status, capturePaused: args?.paused === true, capturing: args?.paused !== true };
      return null;
    });
    bridge.on("set_private_mode", () => null);
    const page = await fx.open(bridge);
    const strip = page.getByRole("region", { name: "Agent status" });
    await strip.getByText("Capturing", { exact: true }).waitFor();
    const host = new URL(fx.service.origin).host;
    const text = await strip.innerText();
    expect(text).toContain(`Signed in to ${host}`);
    // 16:05 UTC is 17:05 in Berlin.
    expect(text).toContain("Last upload 17:05");
    expect(text).toContain("3 spans to upload");

    await page.getByRole("switch", { name: "Pause capture" }).click();
    await strip.getByText("Capture paused").waitFor();
    expect(bridge.commands("set_capture_paused")).toEqual([{ command: "set_capture_paused", args: { paused: true } }]);
    expect(await page.getByRole("switch", { name: "Pause capture" }).isChecked()).toBe(true);

    await page.getByRole("switch", { name: "Private mode" }).click();
    expect(bridge.commands("set_private_mode")).toEqual([{ command: "set_private_mode", args: { enabled: true } }]);

    // Paused from the tray: the agent says so and the strip follows without a reload.
    await bridge.emit(page, "agent-status", { ...DEFAULT_STATUS, keyringWaiting: true, pendingSpans: 1 });
    await strip.getByText("Waiting for the keyring to unlock").waitFor();
    expect(await strip.innerText()).toContain("1 span to upload");
    expect(await page.getByRole("switch", { name: "Pause capture" }).isChecked()).toBe(false);
    expect(await axeViolationsInBothThemes(page)).toEqual([]);
  });

  it("a switch the agent refuses shows why and stays as the agent has it", async () => {
    const bridge = signedIn().on("set_private_mode", () => {
      throw new Error("could not save settings.json: read-only file system");
    });
    const page = await fx.open(bridge);
    await page.getByRole("switch", { name: "Private mode" }).click();
    await page.getByText("could not save settings.json: read-only file system").waitFor();
    expect(await page.getByRole("switch", { name: "Private mode" }).isChecked()).toBe(false);
  });

  it("counts the spans held in memory and dropped while the store refuses writes", async () => {
    const bridge = signedIn();
    const page = await fx.open(bridge);
    await page.getByText("Capturing", { exact: true }).waitFor();
    await bridge.emit(page, "agent-status", {
      ...DEFAULT_STATUS,
      storeError: "database or disk is full",
      queuedSpans: 12,
      droppedSpans: 1,
    });
    const banner = page.locator('[data-banner="store"]');
    await banner.waitFor();
    expect(await banner.innerText()).toContain("12 spans waiting in memory. 1 span dropped because memory was full.");
    await page.getByText("Not saving captured activity").waitFor();
  });

  it("says what capture waits for and that no tray is shown, and drops both once they no longer hold", async () => {
    const bridge = signedIn();
    bridge.status = {
      ...bridge.status,
      captureNote: "Capture starts fully after your next login: GNOME Shell finds its newly installed extension only at login.",
      trayHost: false,
    };
    const page = await fx.open(bridge);
    const strip = page.getByRole("region", { name: "Agent status" });
    await strip.getByText("Capturing", { exact: true }).waitFor();
    const note = strip.locator('[data-note="capture"]');
    const tray = strip.locator('[data-note="tray"]');
    expect(await note.innerText()).toBe(bridge.status.captureNote);
    expect(await tray.innerText()).toContain("No tray icon is shown");
    expect(await tray.innerText()).toContain("AppIndicator extension");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);
    await screenshot(page, "status-strip-notes");

    // The AppIndicator extension was switched on: the agent says so and the strip follows.
    await bridge.emit(page, "agent-status", { ...DEFAULT_STATUS, trayHost: true, captureNote: bridge.status.captureNote });
    await tray.waitFor({ state: "detached" });
    expect(await note.isVisible()).toBe(true);
    await bridge.emit(page, "agent-status", { ...DEFAULT_STATUS });
    await note.waitFor({ state: "detached" });
  });

  it("with an older agent shows what the snapshot says and nothing it cannot know", async () => {
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin, privateMode: true });
    const page = await fx.open(bridge);
    const strip = page.getByRole("region", { name: "Agent status" });
    await strip.getByText("Private mode: apps only, no window titles").waitFor();
    expect(await strip.innerText()).not.toContain("upload");
    expect(await strip.innerText()).not.toContain("tray");
    expect(await page.getByRole("switch", { name: "Private mode" }).isChecked()).toBe(true);
    expect(bridge.commands("agent_status")).toHaveLength(1);
  });
});

describe("one timer with the agent", () => {
  it("shows the entry the agent announces, with its project, and tells the agent after Start and Stop", async () => {
    const bridge = signedIn();
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "No timer running" }).waitFor();

    // Started from the tray: the service and the agent know; the window hears it at once.
    fx.service.entry = { id: "e-tray", startedAt: new Date(Date.now() - 65_000).toISOString(), projectId: "p1" };
    await bridge.emit(page, "timer-changed", { id: "e-tray", startedAt: fx.service.entry.startedAt, projectName: "Website relaunch" });
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    await page.getByText("Website relaunch").waitFor();

    const before = bridge.commands("refresh_timer").length;
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await expect.poll(() => bridge.commands("refresh_timer").length).toBe(before + 1);
    await page.getByRole("button", { name: "Start" }).click();
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    await expect.poll(() => bridge.commands("refresh_timer").length).toBe(before + 2);
    // A timer the service started without a project says so.
    await page.getByText("No project").waitFor();

    // Stopped from the tray.
    fx.service.entry = null;
    await bridge.emit(page, "timer-changed", null);
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
  });

  it("an older agent is not asked to refresh its timer", async () => {
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge);
    await page.getByRole("button", { name: "Start" }).click();
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    expect(bridge.commands("refresh_timer")).toEqual([]);
  });
});

describe("the Today panel", () => {
  it("sums the local day, ranks the apps with their share, and names the last span", async () => {
    // 11:00 in Berlin: the agent's UTC day began at 01:00 local time, and the panel says so.
    const now = Date.parse("2026-12-14T10:00:00Z");
    const at = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toISOString();
    const bridge = signedIn().on("captured_today", () => [
      { id: 1, app: "Code", title: "timer.ts", start: at(50), end: at(20), idle: false },
      { id: 2, app: "Firefox", title: "Docs", start: at(20), end: at(10), idle: false },
      { id: 3, app: "Code", title: "today.ts", start: at(10), end: at(1), idle: false },
      { id: 4, app: "Blink", title: "", start: at(1), end: at(1), idle: false },
    ]);
    const page = await fx.open(bridge, { clock: new Date(now) });
    const panel = page.locator('[data-panel="today"]');
    await panel.getByText("49 min", { exact: true }).waitFor();
    const bars = await panel.locator(".app-bars li").allInnerTexts();
    expect(bars.map((b) => b.replace(/\s+/g, " ").trim())).toEqual(["Code 39 min · 80%", "Firefox 10 min · 20%"]);
    expect(await panel.innerText()).toContain("Counted from 01:00, when the agent's UTC day began");
    expect(await panel.locator("[data-latest]").innerText()).toMatch(/Code\s+10:50–10:59/);
    await screenshot(page, "home-today");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);
  });
});

describe("leaving a sign-in", () => {
  it("Cancel ends the wait and gives Sign in back; the page can be opened again", async () => {
    const signIn = deferred();
    const bridge = new StubBridge().withAgentFeatures(fx.service, { signedIn: false });
    bridge.on("sign_in", () => signIn.promise);
    bridge.on("cancel_sign_in", () => {
      signIn.reject("sign-in cancelled");
      return null;
    });
    const page = await fx.open(bridge);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Waiting for browser…" }).waitFor();
    await screenshot(page, "signing-in");
    await page.getByRole("button", { name: "Open the sign-in page again" }).click();
    await expect.poll(() => bridge.commands("reopen_sign_in_page").length).toBe(1);
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    expect(await page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    expect(bridge.commands("cancel_sign_in")).toHaveLength(1);
    // The cancellation is the user's own doing: no error under the field.
    expect(await page.locator("#sign-in-error").innerText()).toBe("");
    await page.getByRole("button", { name: "Cancel" }).waitFor({ state: "detached" });
  });

  it("an older agent offers no Cancel it could not honour", async () => {
    const signIn = deferred();
    const bridge = new StubBridge().on("sign_in", () => signIn.promise);
    const page = await fx.open(bridge);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Waiting for browser…" }).waitFor();
    expect(await page.getByRole("button", { name: "Cancel" }).count()).toBe(0);
    signIn.reject("timed out waiting for the browser");
    await page.getByText("The browser did not come back in time. Sign in again when you are ready.").waitFor();
  });

  it("signed out, the card says that capture goes on locally", async () => {
    const page = await fx.open(new StubBridge());
    await page
      .getByText("Capture continues on this computer while you are signed out; what it records is uploaded once you sign in.")
      .waitFor();
  });
});

describe("signing out", () => {
  it("asks first while a timer runs, and can be kept signed in", async () => {
    fx.service.entry = { id: "e1", startedAt: new Date().toISOString(), projectId: null };
    const bridge = signedIn().on("sign_out", () => null);
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog", { name: "Sign out while a timer runs?" });
    await dialog.waitFor();
    await screenshot(page, "sign-out-confirm");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);
    await dialog.getByRole("button", { name: "Keep me signed in" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(bridge.commands("sign_out")).toEqual([]);

    await page.getByRole("button", { name: "Sign out" }).click();
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => bridge.commands("sign_out").length).toBe(1);
  });
});
