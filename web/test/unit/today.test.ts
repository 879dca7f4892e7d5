import { afterEach, describe, expect, it } from "vitest";
import { summariseLocalDay } from "../../src/desktop/today";
import type { SpanRow } from "../../src/desktop/snapshot";
import { formatSpokenDuration } from "../../src/lib/time";

function row(app: string, start: string, end: string, idle = false, title = ""): SpanRow {
  return { key: `${app}${start}`, app, title, start, end, idle };
}

const berlin = process.env.TZ;
afterEach(() => {
  process.env.TZ = berlin;
});

describe("spoken durations", () => {
  it.each([
    [0, "0 s"],
    [999, "0 s"],
    [45_000, "45 s"],
    [59_999, "59 s"],
    [60_000, "1 min"],
    [59 * 60_000 + 59_000, "59 min"],
    [3_600_000, "1 h 00 min"],
    [2 * 3_600_000 + 5 * 60_000 + 30_000, "2 h 05 min"],
    [-1, "0 s"],
    [Number.NaN, "0 s"],
  ])("%s ms reads %s", (ms, text) => {
    expect(formatSpokenDuration(ms)).toBe(text);
  });
});

describe("the local day from the agent's UTC day", () => {
  it("east of UTC: the local day began before the UTC day, so counting starts at the UTC midnight and says so", () => {
    process.env.TZ = "Europe/Berlin";
    const now = Date.parse("2026-03-10T09:00:00Z"); // 10:00 in Berlin
    const s = summariseLocalDay(
      [
        row("Editor", "2026-03-10T00:10:00Z", "2026-03-10T01:10:00Z"),
        row("Browser", "2026-03-10T08:00:00Z", "2026-03-10T08:30:00Z"),
        row("Editor", "2026-03-10T08:30:00Z", "2026-03-10T08:30:45Z"),
        row("", "2026-03-10T08:40:00Z", "2026-03-10T08:50:00Z", true),
      ],
      now,
    );
    expect(s.partial).toBe(true);
    expect(new Date(s.fromMs).toISOString()).toBe("2026-03-10T00:00:00.000Z");
    expect(s.activeMs).toBe(90 * 60_000 + 45_000);
    expect(s.idleMs).toBe(10 * 60_000);
    expect(s.apps.map((a) => [a.app, a.ms])).toEqual([
      ["Editor", 60 * 60_000 + 45_000],
      ["Browser", 30 * 60_000],
    ]);
    expect(s.apps[0]!.share + s.apps[1]!.share).toBeCloseTo(1);
    expect(s.latest).toMatchObject({ app: "", idle: true });
  });

  it("east of UTC just after local midnight: yesterday's UTC rows hold the whole local day", () => {
    process.env.TZ = "Europe/Berlin";
    const now = Date.parse("2026-03-09T23:30:00Z"); // 00:30 on the 10th in Berlin
    const s = summariseLocalDay(
      [row("Editor", "2026-03-09T22:00:00Z", "2026-03-09T23:20:00Z")],
      now,
    );
    expect(s.partial).toBe(false);
    // Only the part after local midnight (23:00 UTC) counts.
    expect(s.activeMs).toBe(20 * 60_000);
  });

  it("west of UTC: the evening before is left out; after the UTC midnight only the overlap is counted", () => {
    process.env.TZ = "America/New_York";
    const morning = Date.parse("2026-03-10T15:00:00Z"); // 11:00 in New York (EDT)
    const rows = [row("Mail", "2026-03-10T02:00:00Z", "2026-03-10T03:00:00Z"), row("Mail", "2026-03-10T14:00:00Z", "2026-03-10T14:20:00Z")];
    const s = summariseLocalDay(rows, morning);
    expect(s.partial).toBe(false);
    expect(s.activeMs).toBe(20 * 60_000);

    const evening = Date.parse("2026-03-11T01:00:00Z"); // 21:00 on the 10th in New York
    const late = summariseLocalDay([row("Mail", "2026-03-11T00:10:00Z", "2026-03-11T00:40:00Z")], evening);
    expect(late.partial).toBe(true);
    expect(new Date(late.fromMs).toISOString()).toBe("2026-03-11T00:00:00.000Z");
    expect(late.activeMs).toBe(30 * 60_000);
  });

  it("leaves out what cannot be read, lies in the future or covers no time, and ranks the top apps", () => {
    process.env.TZ = "UTC";
    const now = Date.parse("2026-03-10T12:00:00Z");
    const rows = [
      row("A", "2026-03-10T10:00:00Z", "2026-03-10T10:00:00Z"),
      row("B", "not a time", "2026-03-10T10:00:00Z"),
      row("C", "2026-03-10T11:50:00Z", "2026-03-10T12:30:00Z"),
      ...["D", "E", "F", "G", "H", "I"].map((app, i) => row(app, `2026-03-10T0${i}:00:00Z`, `2026-03-10T0${i}:0${i + 1}:00Z`)),
    ];
    const s = summariseLocalDay(rows, now, 3);
    expect(s.apps.map((a) => a.app)).toEqual(["C", "I", "H"]);
    expect(s.apps[0]!.ms).toBe(10 * 60_000);
    expect(s.otherMs).toBe((4 + 3 + 2 + 1) * 60_000);
    expect(s.activeMs).toBe((10 + 6 + 5 + 4 + 3 + 2 + 1) * 60_000);
    expect(s.latest?.app).toBe("C");
  });

  it("an empty day has no apps and no latest span", () => {
    const s = summariseLocalDay([], Date.parse("2026-03-10T12:00:00Z"));
    expect(s).toMatchObject({ activeMs: 0, apps: [], otherMs: 0, latest: null });
  });
});
