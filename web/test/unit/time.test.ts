import { describe, expect, it } from "vitest";
import {
  cutHoursMinutes,
  effectiveEnd,
  formatDuration,
  formatHoursMinutes,
  localHoursMinutes,
  localInputToUtcIso,
  spanDuration,
  spanTimeRange,
  toLocalInputValue,
} from "../../src/lib/time";

describe("durations", () => {
  it.each([
    [0, "0:00:00"],
    [999, "0:00:00"],
    [59_999, "0:00:59"],
    [3_600_000, "1:00:00"],
    [36_000_000 + 61_500, "10:01:01"],
    [-5_000, "0:00:00"],
    [Number.NaN, "0:00:00"],
  ])("h:mm:ss of %s ms is %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [29_999, "0:00"],
    [30_000, "0:01"],
    [89 * 60_000 + 29_000, "1:29"],
    [89 * 60_000 + 30_000, "1:30"],
    [-60_000, "0:00"],
  ])("h:mm of %s ms rounds the minutes to %s", (ms, text) => {
    expect(formatHoursMinutes(ms)).toBe(text);
  });

  it("takes a span's duration from its two texts, floored and never negative", () => {
    expect(spanDuration("2026-12-14T09:00:00.000Z", "2026-12-14T09:10:05.999Z")).toBe("0:10:05");
    expect(spanDuration("2026-12-14T09:10:00.000Z", "2026-12-14T09:00:00.000Z")).toBe("0:00:00");
    expect(spanDuration("yesterday", "2026-12-14T09:00:00.000Z")).toBe("—");
    expect(spanDuration(undefined, 17)).toBe("—");
  });
});

describe("time cuts", () => {
  it("cuts hours and minutes from characters 11 to 15, whatever the zone or fraction", () => {
    expect(cutHoursMinutes("2026-12-14T09:05:00.000Z")).toBe("09:05");
    expect(cutHoursMinutes("2026-12-14T23:59:59.5+00:00")).toBe("23:59");
    expect(spanTimeRange("2026-12-14T09:05:00.000Z", "2026-12-14T10:00:00Z")).toBe("09:05–10:00");
  });

  it.each([["2026-12-14"], [""], ["2026-12-14 9:5"], [null], [42], ["<b>09:00</b>xxxxxxx"]])(
    "shows a dash for %j",
    (text) => {
      expect(cutHoursMinutes(text)).toBe("—");
    },
  );
});

describe("effective end of an absence", () => {
  it("keeps a future awayEnd until the clock passes it, then follows the clock", () => {
    const awayEnd = "2026-12-14T10:00:00.000Z";
    expect(effectiveEnd(awayEnd, "2026-12-14T09:59:30.000Z")).toBe(awayEnd);
    expect(effectiveEnd(awayEnd, "2026-12-14T10:00:00.000Z")).toBe(awayEnd);
    expect(effectiveEnd(awayEnd, "2026-12-14T10:00:30.000Z")).toBe("2026-12-14T10:00:30.000Z");
  });

  it("compares instants, so a shorter fraction cannot look later than it is", () => {
    // As plain texts ".1Z" sorts after ".15Z" although it is 50 ms earlier.
    expect(effectiveEnd("2026-12-14T10:00:00.1Z", "2026-12-14T10:00:00.150Z")).toBe("2026-12-14T10:00:00.150Z");
    expect(effectiveEnd("2026-12-14T10:00:00.5Z", "2026-12-14T10:00:00.500Z")).toBe("2026-12-14T10:00:00.5Z");
  });

  it("falls back to comparing texts when the prompt's end is unreadable", () => {
    expect(effectiveEnd("garbage", "2026-12-14T10:00:00.000Z")).toBe("garbage");
  });
});

describe("local time fields", () => {
  it("runs in a zone away from UTC, so a missed conversion shows", () => {
    expect(new Date("2026-12-14T12:00:00Z").getHours()).not.toBe(12);
  });

  it("prefills the field with the instant in local time, to the minute, and reads it back as UTC", () => {
    const iso = "2026-07-01T08:30:45.123Z";
    const local = toLocalInputValue(iso);
    expect(local).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d$/);
    expect(localInputToUtcIso(local)).toBe("2026-07-01T08:30:00.000Z");
    const d = new Date(iso);
    expect(localHoursMinutes(iso)).toBe(
      `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`,
    );
  });

  it("converts a local field value to the UTC instant of that local time", () => {
    const expected = new Date(2026, 11, 14, 17, 5, 0, 0).toISOString();
    expect(localInputToUtcIso("2026-12-14T17:05")).toBe(expected);
    expect(localInputToUtcIso("2026-12-14T17:05:30")).toBe(new Date(2026, 11, 14, 17, 5, 30).toISOString());
  });

  it.each([[""], ["2026-02-31T10:00"], ["2026-12-14T24:00"], ["2026-13-01T10:00"], ["tomorrow"], ["2026-12-14"]])(
    "refuses %j",
    (value) => {
      expect(localInputToUtcIso(value)).toBeNull();
    },
  );

  it("shows an unreadable instant as an empty field and a dash", () => {
    expect(toLocalInputValue("not a time")).toBe("");
    expect(localHoursMinutes("not a time")).toBe("—");
  });
});
