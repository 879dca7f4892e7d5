import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { useStore } from "../lib/store";
import { formatDuration, localHoursMinutes, parseInstant } from "../lib/time";
import { BusyLabel } from "../ui/BusyLabel";
import { ErrorText } from "../ui/ErrorText";
import { ThemePicker } from "../ui/ThemePicker";
import type { TimerStore } from "./timer";

interface HomeProps {
  timer: TimerStore;
  /** Changes when the account or server changes, so the timer is read again. */
  accountKey: string;
  onThemeChange?: (theme: "light" | "dark" | null) => void;
  footer?: ComponentChildren;
  banner?: ComponentChildren;
  /** Shown under the top bar: what the agent is doing. */
  status?: ComponentChildren;
  /** Shown beside the timer: the day so far. */
  aside?: ComponentChildren;
}

/** The signed-in home: the running timer, Start and Stop, and the navigation footer. */
export function Home({ timer, accountKey, onThemeChange, footer, banner, status, aside }: HomeProps) {
  useEffect(() => timer.startPolling(), [timer, accountKey]);
  return (
    <div class="shell" data-screen="home">
      <header class="topbar">
        <span class="brand">
          <img src="/app/icon.svg" alt="" width={22} height={22} />
          Pendulite
        </span>
        <ThemePicker onChange={onThemeChange} />
      </header>
      {banner}
      {status}
      <main class={aside === undefined ? "home" : "home with-aside"}>
        <h1 class="visually-hidden">Timer</h1>
        <TimerCard timer={timer} />
        {aside}
      </main>
      {footer !== undefined && (
        <footer class="footer">
          <nav aria-label="Desktop">{footer}</nav>
        </footer>
      )}
    </div>
  );
}

function useNow(intervalMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

function Elapsed({ startedAt }: { startedAt: string }) {
  const now = useNow(1000);
  const start = parseInstant(startedAt);
  return (
    <p class="elapsed" aria-label="Elapsed time">
      <time>{start === null ? "—" : formatDuration(now - start)}</time>
    </p>
  );
}

function TimerCard({ timer }: { timer: TimerStore }) {
  const state = useStore(timer.state);
  const entry = state.entry;

  if (state.phase === "error") {
    return (
      <section class="card timer-card" aria-labelledby="timer-title" data-timer="unreachable">
        <h2 id="timer-title" class="card-title">
          Can't reach the service
        </h2>
        <ErrorText error={state.error} />
        <p class="muted">Captured activity is kept on this computer and sent once the service answers again.</p>
        <div class="actions">
          <button type="button" class="button primary" onClick={() => void timer.refresh()}>
            Try again
          </button>
        </div>
      </section>
    );
  }

  if (state.phase !== "ready") {
    return (
      <section class="card timer-card" aria-labelledby="timer-title" aria-busy="true" data-timer="loading">
        <h2 id="timer-title" class="card-title">
          Timer
        </h2>
        <p class="muted" role="status">
          {state.slow ? "The service is taking a while to answer…" : "Loading the timer…"}
        </p>
      </section>
    );
  }

  const busy = state.action !== null;
  return (
    <section class="card timer-card" aria-labelledby="timer-title" data-timer={entry ? "running" : "stopped"}>
      <h2 id="timer-title" class="card-title">
        {entry ? "Timer running" : "No timer running"}
      </h2>
      {entry ? (
        <>
          <Elapsed startedAt={entry.startedAt} />
          <p class="project">{entry.projectName ?? (entry.projectId === null ? "No project" : "Project name unavailable")}</p>
          <p class="muted small">Started at {localHoursMinutes(entry.startedAt)}</p>
        </>
      ) : (
        <>
          <p class="elapsed idle" aria-hidden="true">
            0:00:00
          </p>
          <p class="project muted">Start a timer to track what you work on.</p>
          <p class="muted small">&nbsp;</p>
        </>
      )}
      <ErrorText error={state.actionError} />
      <div class="actions">
        {entry ? (
          <button type="button" class="button primary" disabled={busy} onClick={() => void timer.stop()}>
            <BusyLabel busy={state.action === "stop"} idle="Stop" working="Stopping…" />
          </button>
        ) : (
          <button type="button" class="button primary" disabled={busy} onClick={() => void timer.start()}>
            <BusyLabel busy={state.action === "start"} idle="Start" working="Starting…" />
          </button>
        )}
      </div>
    </section>
  );
}
