// Every screen of the window, in both themes and at the sizes the window is used at, saved as
// pictures to look at (test-output/gallery/). Each picture is also checked for what a person
// would notice first: nothing wider than the window, no dialog running off it.

import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { BrowserFixture, deferred, DEFAULT_STATUS, StubBridge, WEB_ROOT } from "../browser/harness";

const GALLERY = resolve(WEB_ROOT, "test-output/gallery");
const SIZES = [
  { width: 1100, height: 800 },
  { width: 800, height: 600 },
  { width: 480, height: 400 },
];
const NOW = new Date("2026-12-14T10:00:00Z");
const at = (minutesAgo: number) => new Date(NOW.getTime() - minutesAgo * 60_000).toISOString();

const fx = new BrowserFixture();
beforeAll(() => fx.setUp());
afterAll(() => fx.tearDown());
afterEach(() => fx.closeContexts());

const DAY = [
  { id: 1, app: "Code", title: "timer.ts — pendulite", start: at(170), end: at(120), idle: false, uploaded: true },
  { id: 2, app: "Firefox", title: "Pull request #12 · review", start: at(120), end: at(95), idle: false, uploaded: true },
  { id: 3, app: "", title: "", start: at(95), end: at(80), idle: true, uploaded: true },
  { id: 4, app: "Slack", title: "#desktop", start: at(80), end: at(72), idle: false, uploaded: true },
  { id: 5, app: "Code", title: "today.ts — pendulite", start: at(72), end: at(20), idle: false, uploaded: false },
  { id: 6, app: "Terminal", title: "npm test", start: at(20), end: at(12), idle: false, uploaded: false },
  { id: 7, app: "Firefox", title: "MDN: <dialog>", start: at(12), end: at(2), idle: false, uploaded: false },
  { id: 8, app: "Files", title: "Downloads", start: at(2), end: at(1.5), idle: false, uploaded: false },
];

function agent(status: Partial<typeof DEFAULT_STATUS> = {}): StubBridge {
  return new StubBridge({ signedIn: true, serverUrl: fx.service.origin })
    .withAgentFeatures(fx.service, {
      serverUrl: fx.service.origin,
      pendingSpans: 4,
      lastUploadAt: at(0.5),
      ...status,
    })
    .on("captured_today", () => DAY);
}

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(GALLERY, { recursive: true });
  for (const theme of ["light", "dark"] as const) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const label = `${name} ${theme} ${size.width}×${size.height}`;
      const fit = await page.evaluate(() => {
        const dialog = document.querySelector("dialog[open]");
        const box = dialog?.getBoundingClientRect();
        return {
          sideways: document.documentElement.scrollWidth - window.innerWidth,
          dialogOut: box ? Math.max(0, box.right - window.innerWidth, box.bottom - window.innerHeight, -box.left, -box.top) : 0,
        };
      });
      expect(fit.sideways, `${label}: wider than the window`).toBeLessThanOrEqual(0);
      expect(fit.dialogOut, `${label}: dialog runs off the window`).toBeLessThanOrEqual(0);
      await page.screenshot({ path: join(GALLERY, `${name}-${theme}-${size.width}x${size.height}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
  await page.setViewportSize(SIZES[0]!);
}

describe("the gallery", () => {
  it("signed out", async () => {
    const page = await fx.open(new StubBridge().withAgentFeatures(fx.service, { signedIn: false }), { clock: NOW });
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await shoot(page, "signed-out");
  });

  it("signing in", async () => {
    const bridge = new StubBridge().withAgentFeatures(fx.service, { signedIn: false });
    bridge.on("sign_in", () => deferred().promise);
    const page = await fx.open(bridge, { clock: NOW });
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Cancel" }).waitFor();
    await shoot(page, "signing-in");
  });

  it("sign-in with the service down", async () => {
    const bridge = new StubBridge().withAgentFeatures(fx.service, { signedIn: false });
    bridge.on("sign_in", () => {
      throw new Error("could not read the OAuth authorization-server document");
    });
    const page = await fx.open(bridge, { clock: NOW });
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator("summary", { hasText: "Details" }).click();
    await shoot(page, "sign-in-service-down");
  });

  it("home without a timer", async () => {
    const page = await fx.open(agent(), { clock: NOW });
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await page.locator("[data-latest]").waitFor();
    await shoot(page, "home-no-timer");
  });

  it("home with a timer and the Today panel", async () => {
    fx.service.entry = { id: "e1", startedAt: at(62), projectId: "p1" };
    const page = await fx.open(agent(), { clock: NOW });
    await page.getByText("Website relaunch").waitFor();
    await page.locator("[data-latest]").waitFor();
    await shoot(page, "home-timer");
  });

  it("paused and private", async () => {
    const page = await fx.open(agent({ capturePaused: true, capturing: false, privateMode: true }), { clock: NOW });
    await page.getByText("Capture paused").waitFor();
    await shoot(page, "home-paused");
  });

  it("captured today", async () => {
    const page = await fx.open(agent(), { clock: NOW });
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await page.getByRole("button", { name: "Captured today" }).click();
    await page.getByRole("dialog", { name: "What I captured today" }).waitFor();
    await shoot(page, "captured-today");
  });

  it("idle return", async () => {
    fx.service.entry = { id: "e1", startedAt: at(120), projectId: "p1" };
    const bridge = agent();
    const page = await fx.open(bridge, { clock: NOW });
    await page.getByText("Website relaunch").waitFor();
    await bridge.emit(page, "idle-return-prompt", { entryId: "e1", awayStart: at(45), awayEnd: at(3) });
    await page.getByRole("dialog", { name: "Welcome back" }).waitFor();
    await shoot(page, "idle-return");
  });

  it("nudge", async () => {
    const bridge = agent();
    const page = await fx.open(bridge, { clock: NOW });
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await bridge.emit(page, "no-timer-nudge", { activeMinutes: 24 });
    await page.locator("[data-nudge]").waitFor();
    await shoot(page, "nudge");
  });

  it("store error", async () => {
    const page = await fx.open(
      agent({ storeError: "database or disk is full", queuedSpans: 12, droppedSpans: 0 }),
      { clock: NOW },
    );
    await page.locator('[data-banner="store"]').waitFor();
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await shoot(page, "store-error");
  });

  it("service down", async () => {
    const bridge = agent();
    bridge.snapshot = { ...bridge.snapshot, serverUrl: "http://127.0.0.1:9" };
    bridge.status = { ...bridge.status, serverUrl: "http://127.0.0.1:9", lastUploadAt: at(25), pendingSpans: 38 };
    const page = await fx.open(bridge, { clock: NOW });
    await page.getByRole("heading", { name: "Can't reach the service" }).waitFor();
    await shoot(page, "service-down");
  });

  it("sign out while a timer runs", async () => {
    fx.service.entry = { id: "e1", startedAt: at(62), projectId: "p1" };
    const page = await fx.open(agent(), { clock: NOW });
    await page.getByText("Website relaunch").waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("dialog", { name: "Sign out while a timer runs?" }).waitFor();
    await shoot(page, "sign-out-confirm");
  });
});
