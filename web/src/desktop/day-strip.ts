// The picture of a day above the captured-today table: where each app's time went, with idle
// time on a lane of its own.

import { parseInstant } from "../lib/time";
import type { SpanRow } from "./snapshot";

export interface StripPiece {
  app: string;
  idle: boolean;
  /** Position and width in percent of the strip. */
  left: number;
  width: number;
  colour: number;
}

export interface StripLegendItem {
  app: string;
  colour: number;
  ms: number;
}

export interface DayStrip {
  fromMs: number;
  toMs: number;
  hours: number[];
  pieces: StripPiece[];
  legend: StripLegendItem[];
  idleMs: number;
}

export const PALETTE_SIZE = 8;
const HOUR = 3_600_000;

/** A colour index that stays the same for an app from one day to the next. */
export function appColour(app: string): number {
  let hash = 2166136261;
  for (let i = 0; i < app.length; i++) {
    hash ^= app.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return (hash >>> 0) % PALETTE_SIZE;
}

export function buildDayStrip(rows: SpanRow[]): DayStrip | null {
  const spans: { app: string; idle: boolean; start: number; end: number }[] = [];
  for (const row of rows) {
    const start = parseInstant(row.start);
    const end = parseInstant(row.end);
    if (start === null || end === null || end <= start) continue;
    spans.push({ app: row.app, idle: row.idle, start, end });
  }
  if (spans.length === 0) return null;

  // Whole hours around what was captured, so the ticks fall on round times.
  const fromMs = Math.floor(Math.min(...spans.map((s) => s.start)) / HOUR) * HOUR;
  const toMs = Math.max(fromMs + HOUR, Math.ceil(Math.max(...spans.map((s) => s.end)) / HOUR) * HOUR);
  const range = toMs - fromMs;
  const hours: number[] = [];
  const step = range > 12 * HOUR ? 3 * HOUR : range > 6 * HOUR ? 2 * HOUR : HOUR;
  for (let t = fromMs; t <= toMs; t += step) hours.push(t);

  const totals = new Map<string, number>();
  let idleMs = 0;
  const pieces = spans.map((s) => {
    if (s.idle) idleMs += s.end - s.start;
    else totals.set(s.app, (totals.get(s.app) ?? 0) + (s.end - s.start));
    return {
      app: s.app,
      idle: s.idle,
      left: ((s.start - fromMs) / range) * 100,
      width: ((s.end - s.start) / range) * 100,
      colour: appColour(s.app),
    };
  });
  const legend = [...totals.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([app, ms]) => ({ app, ms, colour: appColour(app) }));
  return { fromMs, toMs, hours, pieces, legend, idleMs };
}
