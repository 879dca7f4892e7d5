// The "Today" panel's figures: what was captured in the user's local day, from the rows the agent
// keeps for its UTC day. Where the two days differ only their overlap can be counted, and the
// panel says from when.

import { localMidnight, parseInstant, utcMidnight } from "../lib/time";
import type { SpanRow } from "./snapshot";

export interface TodayApp {
  app: string;
  ms: number;
  /** Share of the day's active time, 0 to 1. */
  share: number;
}

export interface TodaySummary {
  /** Start of what is counted: local midnight, or the UTC day's start when that is later. */
  fromMs: number;
  /** True when the local day began before the agent's UTC day, so its first hours are missing. */
  partial: boolean;
  activeMs: number;
  idleMs: number;
  /** The apps with the most active time, largest first; the rest are summed in otherMs. */
  apps: TodayApp[];
  otherMs: number;
  /** The span that ended last, clipped to the local day. */
  latest: { app: string; title: string; startMs: number; endMs: number; idle: boolean } | null;
}

export const TOP_APPS = 5;

export function summariseLocalDay(rows: SpanRow[], nowMs: number, topApps = TOP_APPS): TodaySummary {
  const localStart = localMidnight(nowMs);
  const utcStart = utcMidnight(nowMs);
  const fromMs = Math.max(localStart, utcStart);
  const totals = new Map<string, number>();
  let activeMs = 0;
  let idleMs = 0;
  let latest: TodaySummary["latest"] = null;

  for (const row of rows) {
    const start = parseInstant(row.start);
    const end = parseInstant(row.end);
    if (start === null || end === null) continue;
    const a = Math.max(start, fromMs);
    const b = Math.min(end, nowMs);
    if (b <= a) continue;
    if (row.idle) idleMs += b - a;
    else {
      activeMs += b - a;
      totals.set(row.app, (totals.get(row.app) ?? 0) + (b - a));
    }
    if (latest === null || b > latest.endMs || (b === latest.endMs && a > latest.startMs)) {
      latest = { app: row.app, title: row.title, startMs: a, endMs: b, idle: row.idle };
    }
  }

  const ranked = [...totals.entries()].sort((x, y) => y[1] - x[1] || x[0].localeCompare(y[0]));
  const apps = ranked.slice(0, topApps).map(([app, ms]) => ({ app, ms, share: activeMs > 0 ? ms / activeMs : 0 }));
  const otherMs = ranked.slice(topApps).reduce((sum, [, ms]) => sum + ms, 0);
  return { fromMs, partial: utcStart > localStart, activeMs, idleMs, apps, otherMs, latest };
}
