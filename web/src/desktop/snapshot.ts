// The agent's desktop snapshot, read defensively: a member that is missing or of another type
// falls back to the value that shows the least, and only an unreadable signedIn stops the page.

export type Accessibility = "not_requested" | "requested" | "granted" | "denied";

export interface DesktopSnapshot {
  signedIn: boolean;
  serverUrl: string;
  deviceName: string;
  capturePaused: boolean;
  privateMode: boolean;
  captureSupported: boolean;
  accessibility: Accessibility;
  signedOutReason: string | null;
  /** Set when the local store cannot write; what is captured is then held in memory. */
  storeError: string | null;
}

export type SnapshotResult = { ok: true; snapshot: DesktopSnapshot } | { ok: false; error: string };

const ACCESSIBILITY: readonly Accessibility[] = ["not_requested", "requested", "granted", "denied"];

export function readSnapshot(value: unknown): SnapshotResult {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return { ok: false, error: "The agent's desktop state could not be read: it is not an object." };
  }
  const v = value as Record<string, unknown>;
  if (typeof v.signedIn !== "boolean") {
    return { ok: false, error: "The agent's desktop state could not be read: it does not say whether you are signed in." };
  }
  const permissions = v.permissions;
  const accessibility =
    permissions !== null && typeof permissions === "object"
      ? (permissions as Record<string, unknown>).accessibility
      : undefined;
  return {
    ok: true,
    snapshot: {
      signedIn: v.signedIn,
      serverUrl: typeof v.serverUrl === "string" ? v.serverUrl : "",
      deviceName: typeof v.deviceName === "string" ? v.deviceName : "",
      capturePaused: v.capturePaused === true,
      privateMode: v.privateMode === true,
      captureSupported: v.captureSupported === true,
      accessibility: ACCESSIBILITY.includes(accessibility as Accessibility)
        ? (accessibility as Accessibility)
        : "not_requested",
      signedOutReason: typeof v.signedOutReason === "string" && v.signedOutReason !== "" ? v.signedOutReason : null,
      storeError: typeof v.storeError === "string" && v.storeError !== "" ? v.storeError : null,
    },
  };
}

export interface IdlePrompt {
  entryId: string;
  awayStart: string;
  awayEnd: string;
}

export function readIdlePrompt(value: unknown): IdlePrompt | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.entryId !== "string" || typeof v.awayStart !== "string" || typeof v.awayEnd !== "string") return null;
  return { entryId: v.entryId, awayStart: v.awayStart, awayEnd: v.awayEnd };
}

export function readNudge(value: unknown): { activeMinutes: number } | null {
  if (value === null || typeof value !== "object") return null;
  const minutes = (value as Record<string, unknown>).activeMinutes;
  if (typeof minutes !== "number" || !Number.isInteger(minutes) || minutes < 0) return null;
  return { activeMinutes: minutes };
}

export interface SpanRow {
  key: string;
  app: string;
  title: string;
  start: unknown;
  end: unknown;
  idle: boolean;
}

/** Rows of captured_today; null when the answer is not a list at all. */
export function readSpanRows(value: unknown): SpanRow[] | null {
  if (!Array.isArray(value)) return null;
  const rows: SpanRow[] = [];
  value.forEach((item, index) => {
    if (item === null || typeof item !== "object") return;
    const r = item as Record<string, unknown>;
    rows.push({
      key: `${index}:${typeof r.id === "number" || typeof r.id === "string" ? r.id : ""}`,
      app: typeof r.app === "string" ? r.app : "",
      title: typeof r.title === "string" ? r.title : "",
      start: r.start,
      end: r.end,
      idle: r.idle === true,
    });
  });
  return rows;
}
