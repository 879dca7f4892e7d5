import { describe, expect, it } from "vitest";
import { buildDayStrip } from "../../src/desktop/day-strip";
import { readIdlePrompt, readNudge, readSnapshot, readSpanRows } from "../../src/desktop/snapshot";
import { setupSteps } from "../../src/desktop/SetupSteps";
import { signedOutSnapshot } from "../snapshot-fixture";

const good = { ...signedOutSnapshot, signedIn: true };

describe("the desktop snapshot as read", () => {
  it("reads every member it uses and the store warning", () => {
    expect(readSnapshot({ ...good, privateMode: true, storeError: "disk full" })).toEqual({
      ok: true,
      snapshot: {
        signedIn: true,
        serverUrl: "https://pendulite.example",
        deviceName: "desk-7",
        capturePaused: false,
        privateMode: true,
        captureSupported: true,
        accessibility: "granted",
        signedOutReason: null,
        storeError: "disk full",
      },
    });
  });

  it("falls back member by member when one is missing or of another type", () => {
    const read = readSnapshot({
      signedIn: false,
      serverUrl: 42,
      deviceName: null,
      captureSupported: "yes",
      permissions: { accessibility: "maybe" },
      signedOutReason: ["x"],
      storeError: false,
    });
    expect(read).toEqual({
      ok: true,
      snapshot: {
        signedIn: false,
        serverUrl: "",
        deviceName: "",
        capturePaused: false,
        privateMode: false,
        captureSupported: false,
        accessibility: "not_requested",
        signedOutReason: null,
        storeError: null,
      },
    });
  });

  it.each([[null], ["{}"], [[good]], [{ ...good, signedIn: "true" }], [{}]])("refuses %j with a clear text", (value) => {
    const read = readSnapshot(value);
    expect(read.ok).toBe(false);
    if (!read.ok) expect(read.error).toMatch(/^The agent's desktop state could not be read/);
  });
});

describe("event payloads and span rows", () => {
  it("accepts only well-formed prompts and nudges", () => {
    expect(readIdlePrompt({ entryId: "e1", awayStart: "a", awayEnd: "b" })).toEqual({
      entryId: "e1",
      awayStart: "a",
      awayEnd: "b",
    });
    expect(readIdlePrompt({ entryId: 1, awayStart: "a", awayEnd: "b" })).toBeNull();
    expect(readIdlePrompt(null)).toBeNull();
    expect(readNudge({ activeMinutes: 24 })).toEqual({ activeMinutes: 24 });
    for (const bad of [{ activeMinutes: 2.5 }, { activeMinutes: "24" }, { activeMinutes: -1 }, 24]) {
      expect(readNudge(bad)).toBeNull();
    }
  });

  it("keeps the order received, drops what is not a row, and never trusts a member's type", () => {
    const rows = readSpanRows([
      { id: 2, app: "B", title: "t", start: "s", end: "e", idle: false },
      "junk",
      { id: 1, app: 7, title: null, idle: "yes" },
    ]);
    expect(rows?.map((r) => [r.app, r.title, r.idle])).toEqual([
      ["B", "t", false],
      ["", "", false],
    ]);
    expect(readSpanRows({ rows: [] })).toBeNull();
  });
});

describe("setup steps", () => {
  it.each([
    [{ signedIn: false, captureSupported: true, accessibility: "denied" }, ["Sign in:Not signed in:current", "Accessibility:Denied:"]],
    [{ signedIn: true, captureSupported: true, accessibility: "requested" }, ["Sign in:Signed in:done", "Accessibility:Waiting:current"]],
    [{ signedIn: true, captureSupported: true, accessibility: "not_requested" }, ["Sign in:Signed in:done", "Accessibility:Not granted:current"]],
    [{ signedIn: false, captureSupported: true, accessibility: "granted" }, ["Sign in:Not signed in:current"]],
    [{ signedIn: false, captureSupported: false, accessibility: "denied" }, ["Sign in:Not signed in:current"]],
  ] as const)("%j", (state, expected) => {
    const snapshot = { serverUrl: "", deviceName: "", capturePaused: false, privateMode: false, signedOutReason: null, storeError: null, ...state };
    expect(
      setupSteps(snapshot).map((s) => `${s.name}:${s.state}:${s.done ? "done" : s.current ? "current" : ""}`),
    ).toEqual(expected);
  });
});

describe("the picture of the day", () => {
  it("spans whole hours around the rows, puts idle time apart and totals each app", () => {
    const strip = buildDayStrip(
      readSpanRows([
        { app: "Code", title: "", start: "2026-12-14T09:15:00.000Z", end: "2026-12-14T09:45:00.000Z", idle: false },
        { app: "", title: "", start: "2026-12-14T09:45:00.000Z", end: "2026-12-14T10:00:00.000Z", idle: true },
        { app: "Firefox", title: "", start: "2026-12-14T10:00:00.000Z", end: "2026-12-14T10:20:00.000Z", idle: false },
        { app: "Code", title: "", start: "bad", end: "2026-12-14T11:00:00.000Z", idle: false },
      ])!,
    )!;
    expect(new Date(strip.fromMs).toISOString()).toBe("2026-12-14T09:00:00.000Z");
    expect(new Date(strip.toMs).toISOString()).toBe("2026-12-14T11:00:00.000Z");
    expect(strip.legend.map((l) => [l.app, l.ms / 60000])).toEqual([
      ["Code", 30],
      ["Firefox", 20],
    ]);
    expect(strip.idleMs).toBe(15 * 60000);
    expect(strip.pieces.map((p) => [p.idle, p.left, p.width])).toEqual([
      [false, 12.5, 25],
      [true, 37.5, 12.5],
      [false, 50, (20 / 120) * 100],
    ]);
  });

  it("draws nothing when no row has readable times", () => {
    expect(buildDayStrip(readSpanRows([{ app: "A", start: "x", end: "y" }])!)).toBeNull();
  });
});
