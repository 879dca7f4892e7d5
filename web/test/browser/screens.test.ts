import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  axeViolationsInBothThemes,
  BrowserFixture,
  deferred,
  expectExplainedError,
  screenshot,
  StubBridge,
} from "./harness";
import { signedOutSnapshot } from "../snapshot-fixture";

const fx = new BrowserFixture();
beforeAll(() => fx.setUp());
afterAll(() => fx.tearDown());
afterEach(() => fx.closeContexts());

const SIGN_IN_TEXT =
  "Sign in with your Pendulite account. The browser will ask you to consent as Pendulite Desktop.";

async function expectAccessible(page: Page, name: string) {
  expect(await axeViolationsInBothThemes(page), name).toEqual([]);
}

function visibleText(page: Page, selector: string) {
  return page.locator(selector).innerText();
}

describe("screens in their order", () => {
  it("shows Starting… until the snapshot arrives, then the sign-in card with its texts", async () => {
    const state = deferred();
    const bridge = new StubBridge({ signedOutReason: "Your session ended. Sign in again." });
    const snapshot = bridge.snapshot;
    bridge.on("desktop_state", () => state.promise);
    const page = await fx.open(bridge);

    await page.getByRole("heading", { name: "Starting…" }).waitFor();
    await screenshot(page, "starting");
    await expectAccessible(page, "starting");

    state.resolve(snapshot);
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await screenshot(page, "sign-in");
    const card = page.locator('[data-screen="sign-in"] .card');
    const text = await card.innerText();
    // The texts appear in this order: intro, reason, steps, field, button, machine.
    const order = [
      SIGN_IN_TEXT,
      "Your session ended. Sign in again.",
      "Sign in",
      "Not signed in",
      "Server URL",
      "This machine: desk-7",
    ].map((t) => text.indexOf(t, text.indexOf("Sign in with")));
    expect(order.every((i) => i >= 0)).toBe(true);
    expect(text.indexOf("Your session ended")).toBeLessThan(text.indexOf("Server URL"));
    expect(text.indexOf("Not signed in")).toBeLessThan(text.indexOf("Server URL"));

    const field = page.getByLabel("Server URL");
    expect(await field.inputValue()).toBe("https://pendulite.example");
    expect(await field.getAttribute("autocomplete")).toBe("off");
    expect(await field.getAttribute("spellcheck")).toBe("false");
    // Accessibility is granted: only the sign-in step is listed.
    expect(await page.locator(".steps li").allInnerTexts()).toHaveLength(1);
    await expectAccessible(page, "sign-in");
  });

  it("signs in: the button waits without moving, then the snapshot is read again", async () => {
    const signIn = deferred();
    const bridge = new StubBridge({ permissions: { accessibility: "denied" } });
    bridge.on("sign_in", () => signIn.promise);
    const page = await fx.open(bridge);
    const field = page.getByLabel("Server URL");
    const button = page.locator('button[type="submit"]');

    await field.fill("   ");
    expect(await button.isDisabled()).toBe(true);
    await field.fill(" https://eu.pendulite.example/ ");
    expect(await button.isEnabled()).toBe(true);
    // The second step is there, not current before sign-in.
    expect(await visibleText(page, ".steps")).toContain("Denied");

    const before = await button.boundingBox();
    await button.click();
    await page.getByRole("button", { name: "Waiting for browser…" }).waitFor();
    expect(await button.isDisabled()).toBe(true);
    expect(await button.boundingBox()).toEqual(before);
    expect(bridge.commands("sign_in")).toEqual([{ command: "sign_in", args: { serverUrl: " https://eu.pendulite.example/ " } }]);

    bridge.snapshot = { ...bridge.snapshot, signedIn: true };
    const statesBefore = bridge.commands("desktop_state").length;
    signIn.resolve(null);
    await page.getByRole("heading", { name: "Let Pendulite see what you're working on" }).waitFor();
    expect(bridge.commands("desktop_state").length).toBe(statesBefore + 1);
  });

  it("shows a failed sign-in under the field and gives the button back", async () => {
    const bridge = new StubBridge();
    bridge.on("sign_in", () => {
      throw new Error("could not read the OAuth authorization-server document");
    });
    const page = await fx.open(bridge);
    await page.getByRole("button", { name: "Sign in" }).click();
    await expectExplainedError(
      page,
      "Can't reach a Pendulite sign-in service at pendulite.example.",
      "could not read the OAuth authorization-server document",
    );
    expect(await page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);
    expect(await page.getByLabel("Server URL").getAttribute("aria-invalid")).toBe("true");
    await screenshot(page, "sign-in-error");
  });

  it("onboards: status lines, Grant access and its error, Continue without granting", async () => {
    const bridge = new StubBridge({ signedIn: true, permissions: { accessibility: "requested" } });
    bridge.on("request_accessibility_permission", () => {
      throw "the permission prompt could not be shown";
    });
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "Let Pendulite see what you're working on" }).waitFor();
    await page.getByText("Waiting for you to allow it in System Settings.").waitFor();
    const steps = await page.locator(".steps li").allInnerTexts();
    expect(steps.map((s) => s.replace(/\s+/g, " ").trim())).toEqual(["✓ Sign in Signed in", "2 Accessibility Waiting"]);
    expect(await page.locator('.steps li[aria-current="step"]').innerText()).toContain("Accessibility");
    await screenshot(page, "onboarding");
    await expectAccessible(page, "onboarding");

    await page.getByRole("button", { name: "Grant access" }).click();
    await page.getByText("the permission prompt could not be shown").waitFor();
    expect(await page.getByRole("button", { name: "Grant access" }).isEnabled()).toBe(true);

    bridge.snapshot = { ...bridge.snapshot, permissions: { accessibility: "denied" } };
    await bridge.emit(page, "settings-changed", null);
    await page.getByText("Denied — open System Settings to allow it.").waitFor();

    await page.getByRole("button", { name: "Continue without granting" }).click();
    await page.locator('[data-screen="home"]').waitFor();
  });

  it("shows the home with the service's timer, ticking, and starts and stops it", async () => {
    fx.service.entry = { id: "e1", startedAt: new Date(Date.now() - 3_723_000).toISOString(), projectId: "p1" };
    const bridge = new StubBridge({ signedIn: true, serverUrl: `${fx.service.origin}//` });
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    await page.getByText("Website relaunch").waitFor();
    const first = await page.locator(".elapsed").innerText();
    expect(first).toMatch(/^1:02:0\d$/);
    await page.waitForFunction((t) => document.querySelector(".elapsed")?.textContent !== t, first);
    await screenshot(page, "home");
    await expectAccessible(page, "home");

    const timerRead = fx.service.requests.find((r) => r.path === "/api/timer")!;
    expect(timerRead.headers.authorization).toBe("Bearer token-1");
    expect(timerRead.headers["x-device-name"]).toBe("desk-7");
    expect(timerRead.headers.accept).toBe("application/json");

    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await page.getByRole("button", { name: "Start" }).click();
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    const posts = fx.service.requests.filter((r) => r.method === "POST");
    expect(posts.map((r) => [r.path, r.body, r.headers["content-type"]])).toEqual([
      ["/api/timer/stop", "{}", "application/json"],
      ["/api/timer/start", "{}", "application/json"],
    ]);
  });

  it("renews a refused token once and shows the service's error with its request id", async () => {
    fx.service.route("GET /api/timer", (r) =>
      r.headers.authorization === "Bearer token-2"
        ? { status: 500, body: { error: "timer store unavailable", requestId: "req-42" } }
        : { status: 401, body: {} },
    );
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge);
    await expectExplainedError(
      page,
      `The service at ${new URL(fx.service.origin).host} has a problem right now (error 500).`,
      "/api/timer answered 500 timer store unavailable (request id req-42)",
    );
    expect(bridge.commands("refresh_access_token")).toEqual([
      { command: "refresh_access_token", args: { rejected: "token-1" } },
    ]);
    await page.getByRole("heading", { name: "Can't reach the service" }).waitFor();
    await screenshot(page, "home-unreachable");
    await expectAccessible(page, "home-unreachable");

    // Refused again after renewal: the renewed token is rejected.
    fx.service.route("GET /api/timer", () => ({ status: 401, body: { error: "revoked" } }));
    await page.getByRole("button", { name: "Try again" }).click();
    await expectExplainedError(page, /refused this request/, "/api/timer answered 401 revoked");
    expect(bridge.commands("reject_access_token")).toEqual([
      { command: "reject_access_token", args: { accessToken: "token-2" } },
    ]);
  });

  it("signs out through the agent, and its auth-changed brings the sign-in card back", async () => {
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    bridge.on("sign_out", () => {
      bridge.snapshot = { ...bridge.snapshot, signedIn: false };
      return null;
    });
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "No timer running" }).waitFor();
    await page.getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => bridge.commands("sign_out").length).toBe(1);
    await bridge.emit(page, "auth-changed", false);
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
  });

  it("warns, without blocking anything, when the local store cannot write", async () => {
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin, storeError: "database or disk is full" });
    const page = await fx.open(bridge);
    const banner = page.locator('[data-banner="store"]');
    await banner.waitFor();
    expect(await banner.innerText()).toContain("database or disk is full");
    expect(await banner.innerText()).toContain("held in memory");
    await page.getByRole("button", { name: "Start" }).click();
    await page.getByRole("heading", { name: "Timer running" }).waitFor();
    await screenshot(page, "home-store-warning");
    await expectAccessible(page, "home-store-warning");
  });

  it("keeps the theme under pendulite.theme and passes it to the window", async () => {
    const bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin });
    const page = await fx.open(bridge, { theme: "dark" });
    await page.locator('[data-screen="home"]').waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await screenshot(page, "home-dark");
    await page.getByLabel("Theme").selectOption("light");
    expect(await page.evaluate(() => localStorage.getItem("pendulite.theme"))).toBe("light");
    await page.getByLabel("Theme").selectOption("system");
    expect(bridge.calls.filter((c) => c.command === "set_window_theme").map((c) => c.args?.theme)).toEqual([
      "dark",
      "light",
      null,
    ]);
    // "system" follows the system's scheme, also when it changes while the page is open.
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    expect(await theme()).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(theme).toBe("dark");
    await page.getByLabel("Theme").selectOption("light");
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await theme()).toBe("light");
  });

  it("fits the window from 1100 × 800 down to 800 × 600 without sideways scrolling", async () => {
    for (const viewport of [
      { width: 1100, height: 800 },
      { width: 800, height: 600 },
    ]) {
      const bridge = new StubBridge({ signedIn: false });
      const page = await fx.open(bridge, { viewport });
      await page.getByRole("heading", { name: "Sign in" }).waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, `${viewport.width}×${viewport.height}`).toBeLessThanOrEqual(0);
    }
  });

  it("draws the snapshot's screen before the first frame after the client starts, when the agent answers at once", async () => {
    const context = await fx.browser!.newContext({ viewport: { width: 1100, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript((snapshot) => {
      const w = window as unknown as Record<string, unknown>;
      // A bridge inside the page that answers within microtasks, as nothing across a process can.
      w.__PENDULITE__ = {
        invoke: (command: string) => Promise.resolve(command === "desktop_state" ? snapshot : null),
        listen: () => Promise.resolve(() => {}),
      };
      const seen = { started: false, frameSinceStart: false, signInAfterFrame: null as boolean | null };
      w.__seen = seen;
      new MutationObserver((records) => {
        // The client starts by replacing the page's own first screen.
        if (!seen.started && records.some((r) => (r.target as Element).id === "app" && r.removedNodes.length > 0)) {
          seen.started = true;
          requestAnimationFrame(() => (seen.frameSinceStart = true));
        }
        if (seen.signInAfterFrame === null && document.querySelector('[data-screen="sign-in"]')) {
          seen.signInAfterFrame = seen.frameSinceStart;
        }
      }).observe(document, { childList: true, subtree: true });
    }, signedOutSnapshot);
    await page.goto(`${fx.assets!.origin}/app/`);
    await page.locator('[data-screen="sign-in"]').waitFor();
    const seen = await page.evaluate(() => (window as unknown as { __seen: unknown }).__seen);
    expect(seen).toMatchObject({ started: true, signInAfterFrame: false });
    await context.close();
  });
});
