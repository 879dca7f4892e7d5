// Time texts shown by the desktop dialogs. The agent sends RFC 3339 UTC texts; anything else
// it might send (an odd or truncated value) is shown as a dash instead of a wrong figure.

export const DASH = "—";
export const EN_DASH = "–";

/** Milliseconds since the epoch, or null when the text is not a readable timestamp. */
export function parseInstant(text: unknown): number | null {
  if (typeof text !== "string" || text.length < 10) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

/** "h:mm:ss", seconds floored, never negative. */
export function formatDuration(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${h}:${pad2(m)}:${pad2(s)}`;
}

/** "h:mm" with the minutes rounded, never negative. */
export function formatHoursMinutes(ms: number): string {
  const minutes = Number.isFinite(ms) && ms > 0 ? Math.round(ms / 60000) : 0;
  return `${Math.floor(minutes / 60)}:${pad2(minutes % 60)}`;
}

/** The hours and minutes of an ISO text, cut from it (characters 11 to 15). */
export function cutHoursMinutes(text: unknown): string {
  if (typeof text !== "string") return DASH;
  const cut = text.slice(11, 16);
  return /^\d\d:\d\d$/.test(cut) ? cut : DASH;
}

/** The Time column of a span row: start and end hours and minutes joined by an en dash. */
export function spanTimeRange(start: unknown, end: unknown): string {
  return `${cutHoursMinutes(start)}${EN_DASH}${cutHoursMinutes(end)}`;
}

/** The Duration column: end minus start as h:mm:ss, or a dash when either cannot be read. */
export function spanDuration(start: unknown, end: unknown): string {
  const a = parseInstant(start);
  const b = parseInstant(end);
  return a === null || b === null ? DASH : formatDuration(b - a);
}

/**
 * The end of an absence as the idle-return dialog shows and sends it: the later of now and the
 * prompt's end. Both are compared as instants, so "…:00.5Z" and "…:00.500Z" are equal and a
 * differing number of fraction digits cannot flip the order; the prompt's own text is kept
 * when it wins, so the agent gets back exactly what it sent.
 */
export function effectiveEnd(awayEnd: string, nowIso: string): string {
  const end = parseInstant(awayEnd);
  const now = parseInstant(nowIso);
  if (end === null || now === null) return awayEnd > nowIso ? awayEnd : nowIso;
  return end >= now ? awayEnd : nowIso;
}

/** Local "HH:MM" of an instant, or a dash. */
export function localHoursMinutes(text: string): string {
  const ms = parseInstant(text);
  if (ms === null) return DASH;
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The value of a datetime-local field showing the instant in local time, to the minute. */
export function toLocalInputValue(text: string): string {
  const ms = parseInstant(text);
  if (ms === null) return "";
  const d = new Date(ms);
  return (
    `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` +
    `T${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}

/** A datetime-local field's value (local time) as an ISO UTC text, or null when it is not one. */
export function localInputToUtcIso(value: string): string | null {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d)(?:\.(\d{1,3}))?)?$/.exec(value.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac] = m;
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  const second = s === undefined ? 0 : Number(s);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return null;
  }
  const date = new Date(Number(y), month - 1, day, hour, minute, second, frac === undefined ? 0 : Number(frac.padEnd(3, "0")));
  // 31 February and friends roll over into the next month: refuse them rather than guess.
  if (date.getDate() !== day || date.getMonth() !== month - 1) return null;
  return date.toISOString();
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/**
 * A length as people say it: "45 s" under a minute, "12 min" under an hour, else "2 h 05 min".
 * Short spans keep their seconds, so an early morning does not read as nothing at all.
 */
export function formatSpokenDuration(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  if (total < 60) return `${total} s`;
  const minutes = Math.floor(total / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${pad2(minutes % 60)} min`;
}

/** Midnight of the local day that holds the instant. */
export function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Midnight (UTC) of the UTC day that holds the instant. */
export function utcMidnight(ms: number): number {
  return Math.floor(ms / 86_400_000) * 86_400_000;
}

/** Local "HH:MM" of an instant in milliseconds. */
export function localClock(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}
