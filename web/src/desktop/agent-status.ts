// The agent's own account of what it is doing ("agent_status" and the "agent-status" event),
// read defensively. An agent too old to send it leaves the window with what the snapshot says.

export interface AgentStatus {
  capturing: boolean;
  capturePaused: boolean;
  privateMode: boolean;
  signedIn: boolean;
  serverUrl: string;
  keyringWaiting: boolean;
  storeError: string | null;
  queuedSpans: number;
  droppedSpans: number;
  pendingSpans: number;
  lastUploadAt: string | null;
  /** What capture on this desktop waits for, in the agent's own sentence. */
  captureNote: string | null;
  /** Whether the desktop shows the tray icon; null from an agent that does not say. */
  trayHost: boolean | null;
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

export function readAgentStatus(value: unknown): AgentStatus | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.capturing !== "boolean" || typeof v.signedIn !== "boolean") return null;
  return {
    capturing: v.capturing,
    capturePaused: v.capturePaused === true,
    privateMode: v.privateMode === true,
    signedIn: v.signedIn,
    serverUrl: typeof v.serverUrl === "string" ? v.serverUrl : "",
    keyringWaiting: v.keyringWaiting === true,
    storeError: typeof v.storeError === "string" && v.storeError !== "" ? v.storeError : null,
    queuedSpans: count(v.queuedSpans),
    droppedSpans: count(v.droppedSpans),
    pendingSpans: count(v.pendingSpans),
    lastUploadAt: typeof v.lastUploadAt === "string" && v.lastUploadAt !== "" ? v.lastUploadAt : null,
    captureNote: typeof v.captureNote === "string" && v.captureNote.trim() !== "" ? v.captureNote : null,
    trayHost: typeof v.trayHost === "boolean" ? v.trayHost : null,
  };
}

/** One word for the state of capture, the first of these that holds. */
export type CaptureState = "store-error" | "keyring" | "paused" | "private" | "capturing" | "stopped";

export function captureState(s: {
  capturing: boolean | null;
  capturePaused: boolean;
  privateMode: boolean;
  keyringWaiting: boolean;
  storeError: string | null;
}): CaptureState {
  if (s.storeError !== null) return "store-error";
  if (s.capturePaused) return "paused";
  if (s.keyringWaiting) return "keyring";
  if (s.capturing === false) return "stopped";
  if (s.privateMode) return "private";
  return "capturing";
}

/** Rows that may come and go often are counted in words: "1 span", "3 spans". */
export function spans(n: number): string {
  return n === 1 ? "1 span" : `${n.toLocaleString("en")} spans`;
}
