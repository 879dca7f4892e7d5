// The desktop mode's state: the agent's snapshot and what its events asked for, kept apart from
// how it is drawn. Everything that comes back after dispose() is dropped.

import { Store } from "../lib/store";
import { errorMessage, type ServiceClient } from "../lib/service-client";
import type { TimerStore } from "../home/timer";
import type { Bridge, Unlisten } from "./bridge";
import { readAgentStatus, type AgentStatus } from "./agent-status";
import {
  readIdlePrompt,
  readNudge,
  readSnapshot,
  readSpanRows,
  type DesktopSnapshot,
  type IdlePrompt,
  type SpanRow,
} from "./snapshot";

export interface DesktopViewState {
  snapshot: DesktopSnapshot | null;
  /** Why the snapshot could not be had; shown on the starting card with a way to try again. */
  snapshotError: string | null;
  /** "Continue without granting" was pressed in this run. */
  skippedOnboarding: boolean;
  idlePrompt: IdlePrompt | null;
  nudge: { activeMinutes: number } | null;
  captured: { rows: SpanRow[] } | null;
  capturedLoading: boolean;
  /** The last failure of a footer action ("Captured today", "Sign out"). */
  footerError: string | null;
  /** What the agent says it is doing; null until it has said, or when it cannot. */
  agentStatus: AgentStatus | null;
  /** Whether the agent knows the status, timer and sign-in commands; null until known. */
  agentFeatures: boolean | null;
  /** The last failure of the Pause or Private switch. */
  switchError: string | null;
  /** Today's rows for the home's panel, and when they were read. */
  today: { rows: SpanRow[]; readAt: number } | null;
  todayError: string | null;
  /** Sign out was asked for while a timer runs, and waits for a second yes. */
  confirmSignOut: boolean;
}

export type Screen = "starting" | "sign-in" | "onboarding" | "home";

export function chooseScreen(state: DesktopViewState): Screen {
  const s = state.snapshot;
  if (s === null) return "starting";
  if (!s.signedIn) return "sign-in";
  if (s.captureSupported && s.accessibility !== "granted" && !state.skippedOnboarding) return "onboarding";
  return "home";
}

const EVENTS = [
  "auth-changed",
  "settings-changed",
  "show-captured-today",
  "idle-return-prompt",
  "no-timer-nudge",
  "agent-status",
  "timer-changed",
];

export class DesktopController {
  readonly state = new Store<DesktopViewState>({
    snapshot: null,
    snapshotError: null,
    skippedOnboarding: false,
    idlePrompt: null,
    nudge: null,
    captured: null,
    capturedLoading: false,
    footerError: null,
    agentStatus: null,
    agentFeatures: null,
    switchError: null,
    today: null,
    todayError: null,
    confirmSignOut: false,
  });
  private disposed = false;
  private readonly unlistens: Promise<Unlisten | void>[] = [];
  private snapshotRequest = 0;
  private statusVersion = 0;
  private stopWatchingTimer: (() => void) | null = null;

  constructor(
    private readonly bridge: Bridge,
    private readonly client: ServiceClient,
    readonly timer: TimerStore,
  ) {}

  start(): void {
    for (const name of EVENTS) {
      const registration = this.bridge
        .listen(name, (event) => {
          if (!this.disposed) this.onEvent(name, event?.payload);
        })
        .then(
          (unlisten): Unlisten | void => {
            // A registration that completes after teardown is undone here, and only here.
            if (!this.disposed) return unlisten;
            if (typeof unlisten === "function") unlisten();
          },
          () => undefined,
        );
      this.unlistens.push(registration);
    }
    // A running timer makes a pending nudge pointless.
    this.stopWatchingTimer = this.timer.state.watch((timer) => {
      if (timer.entry !== null && this.state.get().nudge !== null) this.state.update({ nudge: null });
    });
    this.timer.afterAction = () => void this.refreshAgentTimer();
    void this.reloadSnapshot();
    void this.reloadStatus();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopWatchingTimer?.();
    this.timer.afterAction = null;
    for (const registration of this.unlistens) {
      void registration.then((unlisten) => {
        if (typeof unlisten === "function") {
          try {
            unlisten();
          } catch {
            // The window is going away; nothing is left to tell.
          }
        }
      });
    }
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** Resolves with the value, or never once the desktop mode has been torn down. */
  guard<T>(promise: Promise<T>): Promise<T> {
    return promise.then(
      (value) => (this.disposed ? new Promise<T>(() => {}) : value),
      (error: unknown) => (this.disposed ? new Promise<T>(() => {}) : Promise.reject(error)),
    );
  }

  async reloadSnapshot(): Promise<void> {
    const request = ++this.snapshotRequest;
    let answer: unknown;
    try {
      answer = await this.guard(this.bridge.invoke("desktop_state"));
    } catch (e) {
      if (request === this.snapshotRequest) this.state.update({ snapshotError: errorMessage(e) });
      return;
    }
    // An older request that answers late must not undo a newer snapshot.
    if (request !== this.snapshotRequest) return;
    const read = readSnapshot(answer);
    if (!read.ok) {
      this.state.update({ snapshotError: read.error });
      return;
    }
    this.applySnapshot(read.snapshot);
  }

  /** Signs in; resolves with an error text, or null once the new snapshot is shown. */
  async signIn(serverUrl: string): Promise<string | null> {
    try {
      await this.guard(this.bridge.invoke("sign_in", { serverUrl }));
    } catch (e) {
      return errorMessage(e);
    }
    await this.reloadSnapshot();
    return null;
  }

  /** Asks the agent what it is doing; an agent that does not know the command is older. */
  async reloadStatus(): Promise<void> {
    if (this.state.get().agentFeatures === false) return;
    const request = ++this.statusVersion;
    let answer: unknown;
    try {
      answer = await this.guard(this.bridge.invoke("agent_status"));
    } catch {
      if (this.state.get().agentStatus === null) this.state.update({ agentFeatures: false });
      return;
    }
    // A newer answer or event came first: this one is older news.
    if (request !== this.statusVersion) return;
    const status = readAgentStatus(answer);
    if (status !== null) this.state.update({ agentStatus: status, agentFeatures: true });
    else if (this.state.get().agentStatus === null) this.state.update({ agentFeatures: false });
  }

  /** Lets the agent (and so the tray) see at once a timer the window started or stopped. */
  async refreshAgentTimer(): Promise<void> {
    if (this.state.get().agentFeatures === false) return;
    try {
      this.timer.applyAgentEntry(await this.guard(this.bridge.invoke("refresh_timer")));
    } catch {
      // The window already shows what the service said; the tray catches up at its next read.
    }
  }

  async setCapturePaused(paused: boolean): Promise<void> {
    await this.toggle("set_capture_paused", { paused });
  }

  async setPrivateMode(enabled: boolean): Promise<void> {
    await this.toggle("set_private_mode", { enabled });
  }

  private async toggle(command: string, args: Record<string, unknown>): Promise<void> {
    this.state.update({ switchError: null });
    try {
      await this.guard(this.bridge.invoke(command, args));
    } catch (e) {
      this.state.update({ switchError: errorMessage(e) });
    }
    // The agent announces the change too; reading it here keeps the switch right if it does not.
    await Promise.all([this.reloadSnapshot(), this.reloadStatus()]);
  }

  async loadToday(): Promise<void> {
    try {
      const rows = readSpanRows(await this.guard(this.bridge.invoke("captured_today")));
      if (rows === null) this.state.update({ todayError: "The agent's list of captured activity could not be read." });
      else this.state.update({ today: { rows, readAt: Date.now() }, todayError: null });
    } catch (e) {
      this.state.update({ todayError: errorMessage(e) });
    }
  }

  /** Ends a sign-in that waits for the browser; resolves with an error text or null. */
  async cancelSignIn(): Promise<string | null> {
    try {
      await this.guard(this.bridge.invoke("cancel_sign_in"));
      return null;
    } catch (e) {
      return errorMessage(e);
    }
  }

  async reopenSignInPage(): Promise<string | null> {
    try {
      const waiting = await this.guard(this.bridge.invoke("reopen_sign_in_page"));
      return waiting === false ? "No sign-in is waiting for the browser any more." : null;
    } catch (e) {
      return errorMessage(e);
    }
  }

  /** Sign out; while a timer runs, only after the user said yes a second time. */
  async requestSignOut(): Promise<void> {
    if (this.timer.state.get().entry !== null) {
      this.state.update({ confirmSignOut: true, footerError: null });
      return;
    }
    await this.signOut();
  }

  cancelSignOut(): void {
    this.state.update({ confirmSignOut: false });
  }

  async signOut(): Promise<void> {
    this.state.update({ footerError: null, confirmSignOut: false });
    try {
      await this.guard(this.bridge.invoke("sign_out"));
    } catch (e) {
      this.state.update({ footerError: errorMessage(e) });
    }
  }

  async requestAccessibility(): Promise<string | null> {
    try {
      await this.guard(this.bridge.invoke("request_accessibility_permission"));
    } catch (e) {
      return errorMessage(e);
    }
    await this.reloadSnapshot();
    return null;
  }

  continueWithoutGranting(): void {
    this.state.update({ skippedOnboarding: true });
  }

  async openCapturedToday(): Promise<void> {
    if (this.state.get().capturedLoading) return;
    this.state.update({ capturedLoading: true, footerError: null });
    try {
      const rows = readSpanRows(await this.guard(this.bridge.invoke("captured_today")));
      if (rows === null) {
        this.state.update({ capturedLoading: false, footerError: "The agent's list of captured activity could not be read." });
      } else {
        this.state.update({ capturedLoading: false, captured: { rows } });
      }
    } catch (e) {
      this.state.update({ capturedLoading: false, footerError: errorMessage(e) });
    }
  }

  closeCapturedToday(): void {
    this.state.update({ captured: null });
  }

  /** Resolves the pending idle prompt; an error text comes back and the prompt stays. */
  async resolveIdleReturn(
    prompt: IdlePrompt,
    action: "keep" | "discard" | "split",
    awayEnd: string,
    splitAt: string | null,
  ): Promise<string | null> {
    try {
      await this.guard(
        this.bridge.invoke("resolve_idle_return", {
          action,
          entryId: prompt.entryId,
          awayStart: prompt.awayStart,
          awayEnd,
          splitAt: action === "split" ? splitAt : null,
        }),
      );
    } catch (e) {
      return errorMessage(e);
    }
    if (this.state.get().idlePrompt === prompt) this.state.update({ idlePrompt: null });
    void this.timer.refresh();
    return null;
  }

  async startTimerFromNudge(): Promise<string | null> {
    try {
      await this.guard(this.bridge.invoke("start_timer"));
    } catch (e) {
      return errorMessage(e);
    }
    this.state.update({ nudge: null });
    void this.timer.refresh();
    return null;
  }

  dismissNudge(): void {
    this.state.update({ nudge: null });
  }

  private applySnapshot(snapshot: DesktopSnapshot): void {
    const previous = this.state.get().snapshot;
    this.configureClient(snapshot);
    const accountChanged =
      previous === null || previous.signedIn !== snapshot.signedIn || previous.serverUrl !== snapshot.serverUrl;
    if (accountChanged) this.timer.reset();
    this.state.update({ snapshot, snapshotError: null });
  }

  private configureClient(snapshot: DesktopSnapshot): void {
    const invoke = this.bridge.invoke.bind(this.bridge);
    this.client.configure({
      serverUrl: snapshot.serverUrl,
      defaultHeaders: snapshot.deviceName !== "" ? { "x-device-name": snapshot.deviceName } : {},
      tokenProvider: snapshot.signedIn ? async () => (await invoke("get_access_token")) as string | null : null,
      unauthorized: snapshot.signedIn
        ? {
            refresh: async (rejected) => (await invoke("refresh_access_token", { rejected })) as string | null,
            reject: (accessToken) => invoke("reject_access_token", { accessToken }),
          }
        : null,
    });
  }

  private onEvent(name: string, payload: unknown): void {
    switch (name) {
      case "auth-changed":
      case "settings-changed":
        void this.reloadSnapshot();
        void this.reloadStatus();
        return;
      case "agent-status": {
        this.statusVersion++;
        const status = readAgentStatus(payload);
        if (status !== null) this.state.update({ agentStatus: status, agentFeatures: true });
        return;
      }
      case "timer-changed":
        this.timer.applyAgentEntry(payload);
        return;
      case "show-captured-today":
        void this.openCapturedToday();
        return;
      case "idle-return-prompt": {
        const prompt = readIdlePrompt(payload);
        if (prompt !== null) this.state.update({ idlePrompt: prompt });
        return;
      }
      case "no-timer-nudge": {
        const nudge = readNudge(payload);
        if (nudge !== null && this.timer.state.get().entry === null) this.state.update({ nudge });
        return;
      }
    }
  }
}
