// The web client's cached copy of the service's timer: read from "/api/timer", named from
// "/api/projects", started and stopped through the service client.

import { Store } from "../lib/store";
import { explainServiceError, type ExplainedError } from "../lib/errors";
import { ServiceError, type ServiceClient } from "../lib/service-client";

export interface TimerEntry {
  id: string;
  startedAt: string;
  projectId: string | null;
  projectName: string | null;
}

export interface TimerState {
  /** "idle" before the first read; "loading" while a read runs with nothing shown yet. */
  phase: "idle" | "loading" | "ready" | "error";
  entry: TimerEntry | null;
  error: ExplainedError | null;
  /** A read or an action has been waiting long enough to say so. */
  slow: boolean;
  action: "start" | "stop" | null;
  actionError: ExplainedError | null;
}

export const SLOW_AFTER_MS = 3000;
export const TIMER_POLL_MS = 30_000;

const INITIAL: TimerState = { phase: "idle", entry: null, error: null, slow: false, action: null, actionError: null };

export function readTimerAnswer(value: unknown): { entry: Omit<TimerEntry, "projectName"> | null } | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const entry = (value as Record<string, unknown>).entry;
  if (entry === undefined || entry === null) return { entry: null };
  if (typeof entry !== "object" || Array.isArray(entry)) return null;
  const e = entry as Record<string, unknown>;
  if (typeof e.id !== "string" || typeof e.startedAt !== "string") return null;
  if (e.projectId !== undefined && e.projectId !== null && typeof e.projectId !== "string") return null;
  return { entry: { id: e.id, startedAt: e.startedAt, projectId: typeof e.projectId === "string" ? e.projectId : null } };
}

/** The agent's running entry: null for none, undefined when the value is not one. */
export function readAgentEntry(value: unknown): { id: string; startedAt: string; projectName: string | null } | null | undefined {
  if (value === null) return null;
  if (typeof value !== "object" || Array.isArray(value)) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || typeof v.startedAt !== "string") return undefined;
  const name = typeof v.projectName === "string" && v.projectName !== "" ? v.projectName : null;
  return { id: v.id, startedAt: v.startedAt, projectName: name };
}

export function readProjects(value: unknown): Map<string, string> | null {
  if (value === null || typeof value !== "object") return null;
  const projects = (value as Record<string, unknown>).projects;
  if (!Array.isArray(projects)) return null;
  const names = new Map<string, string>();
  for (const row of projects) {
    if (row === null || typeof row !== "object") return null;
    const { id, name } = row as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string") return null;
    names.set(id, name);
  }
  return names;
}

export class TimerStore {
  readonly state = new Store<TimerState>(INITIAL);
  private projectNames = new Map<string, string>();
  private generation = 0;
  private slowTimer: ReturnType<typeof setTimeout> | undefined;
  private pollTimer: ReturnType<typeof setInterval> | undefined;

  /** Called after the window started or stopped a timer itself. */
  afterAction: (() => void) | null = null;

  constructor(private readonly client: ServiceClient) {}

  /** Reads the timer again every TIMER_POLL_MS while someone watches it. */
  startPolling(): () => void {
    void this.refresh();
    this.pollTimer = setInterval(() => void this.refresh(), TIMER_POLL_MS);
    return () => {
      clearInterval(this.pollTimer);
      this.pollTimer = undefined;
    };
  }

  /** Forgets what the previous account or server said. */
  reset(): void {
    this.generation++;
    this.projectNames = new Map();
    clearTimeout(this.slowTimer);
    this.state.set(INITIAL);
  }

  async refresh(): Promise<void> {
    const generation = ++this.generation;
    const current = this.state.get();
    if (current.phase === "idle" || current.phase === "error") this.state.update({ phase: "loading", error: null });
    this.armSlow();
    try {
      const answer = readTimerAnswer(await this.client.json("/api/timer"));
      if (answer === null) {
        throw new ServiceError("/api/timer answered with a timer this page cannot read", 200, "not-json");
      }
      let entry: TimerEntry | null = null;
      if (answer.entry !== null) {
        entry = { ...answer.entry, projectName: await this.projectName(answer.entry.projectId) };
      }
      if (generation !== this.generation) return;
      this.state.update({ phase: "ready", entry, error: null, slow: false });
    } catch (e) {
      if (generation !== this.generation) return;
      this.state.update({ phase: "error", entry: null, error: this.explain(e), slow: false });
    } finally {
      if (generation === this.generation) clearTimeout(this.slowTimer);
    }
  }

  start(): Promise<void> {
    return this.act("start", "/api/timer/start");
  }

  stop(): Promise<void> {
    return this.act("stop", "/api/timer/stop");
  }

  private async act(action: "start" | "stop", path: string): Promise<void> {
    if (this.state.get().action !== null) return;
    this.state.update({ action, actionError: null });
    let failure: ExplainedError | null = null;
    try {
      await this.client.json(path, { method: "POST", body: "{}" });
    } catch (e) {
      failure = this.explain(e);
    }
    this.state.update({ action: null, actionError: failure });
    await this.refresh();
    // Whoever else shows the timer (the agent's tray) hears of it now, not at its next read.
    this.afterAction?.();
  }

  /**
   * Takes the running entry as the agent has it (null: none). The agent names the project
   * itself; an entry the page already knows keeps the name the page found for it.
   */
  applyAgentEntry(value: unknown): void {
    const entry = readAgentEntry(value);
    if (entry === undefined) return;
    this.generation++;
    clearTimeout(this.slowTimer);
    const known = this.state.get().entry;
    const next: TimerEntry | null =
      entry === null
        ? null
        : known !== null && known.id === entry.id
          ? { ...known, startedAt: entry.startedAt, projectName: entry.projectName ?? known.projectName }
          : { id: entry.id, startedAt: entry.startedAt, projectId: null, projectName: entry.projectName };
    this.state.update({ phase: "ready", entry: next, error: null, slow: false });
  }

  private explain(e: unknown): ExplainedError {
    return explainServiceError(e, this.client.serverUrl);
  }

  private async projectName(projectId: string | null): Promise<string | null> {
    if (projectId === null) return null;
    const known = this.projectNames.get(projectId);
    if (known !== undefined) return known;
    try {
      const names = readProjects(await this.client.json("/api/projects"));
      if (names !== null) this.projectNames = names;
    } catch {
      // Without the list the entry is shown without its project's name.
    }
    return this.projectNames.get(projectId) ?? null;
  }

  private armSlow(): void {
    clearTimeout(this.slowTimer);
    this.slowTimer = setTimeout(() => this.state.update({ slow: true }), SLOW_AFTER_MS);
  }
}
