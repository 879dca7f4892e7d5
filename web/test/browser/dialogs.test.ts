import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { axeViolationsInBothThemes, BrowserFixture, deferred, screenshot, StubBridge } from "./harness";

const fx = new BrowserFixture();
beforeAll(() => fx.setUp());
afterAll(() => fx.tearDown());
afterEach(() => fx.closeContexts());

const NUDGE_TEXT = "You’ve been active for 24 minutes with no timer running.";

async function home(bridge = new StubBridge({ signedIn: true, serverUrl: fx.service.origin })) {
  bridge.snapshot = { ...bridge.snapshot, serverUrl: fx.service.origin, signedIn: true };
  const page = await fx.open(bridge);
  await page.getByRole("heading", { name: /timer running/i }).waitFor();
  return { page, bridge };
}

function focusedText(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? (el.getAttribute("aria-label") ?? el.id ?? "") + "|" + el.innerText.trim() : "";
  });
}

const prompt = { entryId: "entry-9", awayStart: "2026-12-14T09:00:00.000Z", awayEnd: "2026-12-14T09:40:00.000Z" };

describe("captured today", () => {
  const rows = [
    {
      id: 1,
      app: "Code",
      title: "timer.ts — pendulite",
      start: "2026-12-14T08:00:00.000Z",
      end: "2026-12-14T08:47:30.900Z",
      idle: false,
      uploaded: true,
    },
    { id: 2, app: "", title: "", start: "2026-12-14T08:47:30.900Z", end: "2026-12-14T09:02:00.000Z", idle: true, uploaded: false },
    {
      id: 3,
      app: "<img src=x onerror=\"window.__owned=1\">Firefox",
      title: "<script>window.__owned=2</script><b>bold</b>",
      start: "2026-12-14T09:02:00.000Z",
      end: "2026-12-14T09:30:00.000Z",
      idle: false,
      uploaded: false,
    },
    { id: 4, app: "Terminal", title: "x".repeat(100_000), start: "2026-12-14T09:30:00Z", end: "2026-12-14T09:31:00Z", idle: false },
    { id: 5, app: "Odd", title: "odd times", start: "yesterday-ish", end: 1234, idle: false },
    { id: 6, app: "Backwards", title: "", start: "2026-12-14T10:00:00.000Z", end: "2026-12-14T09:59:00.000Z", idle: false },
    // A run closed the instant it opened covers no time and is left out.
    { id: 7, app: "Blink", title: "", start: "2026-12-14T10:05:00.000Z", end: "2026-12-14T10:05:00Z", idle: false },
    { id: 8, app: "Short", title: "", start: "2026-12-14T10:06:00.000Z", end: "2026-12-14T10:06:42.000Z", idle: false },
  ];

  it("opens from the footer with the rows as received, shown as text", async () => {
    const { page, bridge } = await home(new StubBridge().on("captured_today", () => rows));
    const opener = page.getByRole("button", { name: "Captured today" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "What I captured today" });
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain("What this computer stored for the current UTC day. Times are UTC.");
    const cells = await dialog.locator("tbody tr").evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => (td as HTMLElement).innerText.replace(/\s+/g, " ").trim())),
    );
    expect(cells.map((c) => c.slice(0, 3))).toEqual([
      ["08:00–08:47", "0:47:30", "Code"],
      ["08:47–09:02", "0:14:29", "— Idle"],
      ["09:02–09:30", "0:28:00", '<img src=x onerror="window.__owned=1">Firefox'],
      ["09:30–09:31", "0:01:00", "Terminal"],
      ["—–—", "—", "Odd"],
      ["10:00–09:59", "0:00:00", "Backwards"],
      ["10:06–10:06", "0:00:42", "Short"],
    ]);
    expect(cells[0]![3]).toBe("timer.ts — pendulite");
    expect(cells[1]![3]).toBe("—");
    expect(cells[2]![3]).toBe("<script>window.__owned=2</script><b>bold</b>");
    // HTML in names and titles stays text.
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    expect(await dialog.locator("b, img, script").count()).toBe(0);
    // The full 100,000-character title is in the tooltip.
    expect(await dialog.locator("tbody tr").nth(3).locator("td").nth(3).getAttribute("title")).toHaveLength(100_000);
    // The picture of the day sums apps and keeps idle apart.
    const picture = await dialog.getByRole("img").getAttribute("aria-label");
    expect(picture).toContain("08:00 to 11:00 UTC");
    expect(picture).toContain("Code 47 min");
    expect(picture).toContain("idle 14 min");
    // Early in the day short spans still read as something: seconds, not "0:00".
    expect(await dialog.locator(".legend").innerText()).toMatch(/Short\s+42 s/);
    // Once for the home's Today panel, once for the dialog.
    expect(bridge.commands("captured_today")).toHaveLength(2);
    await screenshot(page, "captured-today");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);

    // Escape closes it and focus goes back to the button that opened it.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await focusedText(page)).toContain("Captured today");
  });

  it("opens on show-captured-today, even signed out, says when nothing is stored, and works by keyboard alone", async () => {
    const bridge = new StubBridge();
    const page = await fx.open(bridge);
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    await bridge.emit(page, "show-captured-today", null);
    const dialog = page.getByRole("dialog", { name: "What I captured today" });
    await dialog.waitFor();
    await page.getByText("Nothing stored for this UTC day yet.").waitFor();
    await screenshot(page, "captured-today-empty");
    // Tab stays inside: the only control is Close.
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      expect(await focusedText(page)).toContain("Close");
    }
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
  });

  it("a long day fills the window's height, not a small box", async () => {
    const long = Array.from({ length: 80 }, (_, i) => ({
      id: i,
      app: `App ${i % 7}`,
      title: `Window ${i}`,
      start: new Date(Date.parse("2026-12-14T08:00:00Z") + i * 60_000).toISOString(),
      end: new Date(Date.parse("2026-12-14T08:00:00Z") + (i + 1) * 60_000).toISOString(),
      idle: false,
    }));
    const { page } = await home(new StubBridge().on("captured_today", () => long));
    await page.getByRole("button", { name: "Captured today" }).click();
    const dialog = page.getByRole("dialog", { name: "What I captured today" });
    await dialog.waitFor();
    const box = (await dialog.boundingBox())!;
    const table = (await dialog.getByRole("region", { name: "Captured spans" }).boundingBox())!;
    // The dialog reaches to within its margin of the 800-pixel window, and the table takes the rest.
    expect(box.y + box.height).toBeGreaterThan(800 - 40);
    expect(table.height).toBeGreaterThan(400);
  });

  it("shows the agent's error when the list cannot be had", async () => {
    const { page } = await home(new StubBridge().on("captured_today", () => {
      throw "database is locked";
    }));
    await page.getByRole("button", { name: "Captured today" }).click();
    await page.locator(".footer-error", { hasText: "database is locked" }).waitFor();
    expect(await page.getByRole("button", { name: "Captured today" }).isEnabled()).toBe(true);
  });
});

describe("idle return", () => {
  it("shows the away range in local time and cannot be closed by Escape or a click outside", async () => {
    const { page, bridge } = await home();
    await page.clock.install({ time: new Date("2026-12-14T09:41:00.000Z") });
    await bridge.emit(page, "idle-return-prompt", prompt);
    const dialog = page.getByRole("dialog", { name: "Welcome back" });
    await dialog.waitFor();
    const text = await dialog.innerText();
    expect(text).toContain("Keep the time you were away on the running entry, discard it, or split it at a point you choose.");
    // Europe/Berlin is UTC+1 in December; the current time is past awayEnd.
    expect(text.replace(/\s+/g, " ")).toContain("Away 10:00–10:41 (0:41)");
    expect(await page.getByLabel("Split at").inputValue()).toBe("2026-12-14T10:00");
    expect(await focusedText(page)).toContain("Keep");
    await screenshot(page, "idle-return");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);

    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);

    // Keyboard only: Tab wraps inside the dialog, Shift+Tab wraps back.
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focusedText(page));
    }
    expect(seen[0]).toContain("split-at");
    expect(seen[4]).toContain("split-at");
    await page.keyboard.press("Shift+Tab");
    expect(await focusedText(page)).toContain("Keep");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    expect(bridge.commands("resolve_idle_return")).toEqual([
      {
        command: "resolve_idle_return",
        args: {
          action: "keep",
          entryId: "entry-9",
          awayStart: prompt.awayStart,
          // The installed clock keeps running: the end is "now", a moment after 09:41.
          awayEnd: expect.stringMatching(/^2026-12-14T09:41:0\d\.\d{3}Z$/),
          splitAt: null,
        },
      },
    ]);
  });

  it("keeps a future awayEnd until the clock passes it, refreshing every 30 seconds", async () => {
    const { page, bridge } = await home();
    await page.clock.install({ time: new Date("2026-12-14T09:39:00.000Z") });
    await bridge.emit(page, "idle-return-prompt", prompt);
    const away = page.locator(".away dd");
    await away.waitFor();
    expect(await away.innerText()).toContain("10:00–10:40 (0:40)");
    await page.clock.fastForward("00:30");
    expect(await away.innerText()).toContain("10:00–10:40");
    await page.clock.fastForward("02:00");
    await page.waitForFunction(() => document.querySelector(".away dd")?.textContent?.includes("10:41"));
    await page.getByRole("button", { name: "Discard" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const args = bridge.commands("resolve_idle_return")[0]!.args!;
    expect(args.action).toBe("discard");
    expect(args.splitAt).toBeNull();
    expect(Date.parse(args.awayEnd as string)).toBeGreaterThan(Date.parse(prompt.awayEnd));
  });

  it("splits at the chosen local time as UTC; errors show and give the buttons back", async () => {
    const answer = deferred();
    const { page, bridge } = await home(new StubBridge().on("resolve_idle_return", () => answer.promise));
    await bridge.emit(page, "idle-return-prompt", prompt);
    await page.getByLabel("Split at").fill("2026-12-14T10:15");
    await page.getByRole("button", { name: "Split here" }).click();
    for (const name of ["Discard", "Split here", "Keep"]) {
      expect(await page.getByRole("button", { name }).isDisabled(), name).toBe(true);
    }
    expect(bridge.commands("resolve_idle_return")[0]!.args).toMatchObject({
      action: "split",
      splitAt: "2026-12-14T09:15:00.000Z",
    });
    answer.reject("409 {\"error\":\"entry changed\"}");
    await page.getByText('409 {"error":"entry changed"}').waitFor();
    for (const name of ["Discard", "Split here", "Keep"]) {
      expect(await page.getByRole("button", { name }).isEnabled(), name).toBe(true);
    }
    expect(await page.getByRole("dialog", { name: "Welcome back" }).isVisible()).toBe(true);

    // An emptied field is caught here rather than sent as a split without a point.
    await page.getByLabel("Split at").fill("");
    await page.getByRole("button", { name: "Split here" }).click();
    await page.getByText("Choose a date and time to split at.").waitFor();
    expect(bridge.commands("resolve_idle_return")).toHaveLength(1);
  });
});

describe("the nudge", () => {
  it("shows its text, starts a timer through the agent, and stays hidden behind an idle prompt", async () => {
    const { page, bridge } = await home(new StubBridge().on("start_timer", () => {
      throw "not signed in";
    }));
    await bridge.emit(page, "no-timer-nudge", { activeMinutes: 24 });
    const nudge = page.getByRole("status", { name: "No timer running" });
    await nudge.waitFor();
    expect(await nudge.innerText()).toContain(NUDGE_TEXT);
    await screenshot(page, "nudge");
    expect(await axeViolationsInBothThemes(page)).toEqual([]);

    await nudge.getByRole("button", { name: "Start" }).click();
    await page.getByText("not signed in").waitFor();
    expect(await nudge.getByRole("button", { name: "Start" }).isEnabled()).toBe(true);

    // Idle prompt pending: only the dialog shows; once resolved the nudge is back.
    await bridge.emit(page, "idle-return-prompt", prompt);
    await page.getByRole("dialog", { name: "Welcome back" }).waitFor();
    expect(await page.locator("[data-nudge]").count()).toBe(0);
    await page.getByRole("button", { name: "Keep" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await nudge.waitFor();

    await nudge.getByRole("button", { name: "Dismiss" }).click();
    await nudge.waitFor({ state: "detached" });
  });

  it("goes once a timer runs, whether started from it or seen in the cached timer", async () => {
    const { page, bridge } = await home(
      new StubBridge().on("start_timer", () => {
        fx.service.entry = { id: "e5", startedAt: new Date().toISOString(), projectId: null };
        return null;
      }),
    );
    await bridge.emit(page, "no-timer-nudge", { activeMinutes: 24 });
    const nudge = page.locator("[data-nudge]");
    await nudge.waitFor();
    await nudge.getByRole("button", { name: "Start" }).click();
    await nudge.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Timer running" }).waitFor();

    // With a running timer cached, a nudge has nothing to say.
    await bridge.emit(page, "no-timer-nudge", { activeMinutes: 30 });
    await bridge.emit(page, "no-timer-nudge", { activeMinutes: "many" });
    expect(await nudge.count()).toBe(0);
  });
});

describe("a failure while drawing", () => {
  it("replaces the page with the render-error text", async () => {
    const { page, bridge } = await home();
    // The clock itself breaking is the least contrived way to make drawing a dialog fail.
    await page.evaluate(() => {
      Date.prototype.getHours = () => {
        throw new Error("clock broke");
      };
    });
    await bridge.emit(page, "idle-return-prompt", prompt);
    await page.getByText("Something went wrong. Reload the page to try again.").waitFor();
    await screenshot(page, "render-error");
  });
});
