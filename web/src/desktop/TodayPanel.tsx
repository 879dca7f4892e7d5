import { useEffect } from "preact/hooks";
import { DASH, localClock, formatSpokenDuration } from "../lib/time";
import { appColour } from "./day-strip";
import type { SpanRow } from "./snapshot";
import { summariseLocalDay } from "./today";

/** How often the panel reads the day again while it is shown. */
export const TODAY_RELOAD_MS = 60_000;

interface Props {
  today: { rows: SpanRow[]; readAt: number } | null;
  error: string | null;
  load: () => void;
}

/** A share as a whole percentage; a sliver that would round to nothing reads "<1%". */
export function sharePercent(share: number): string {
  const percent = Math.round(share * 100);
  return percent === 0 && share > 0 ? "<1%" : `${percent}%`;
}

function appName(app: string): string {
  return app === "" ? "Unknown app" : app;
}

/** Today on this computer: active time, where it went, and what was captured last. */
export function TodayPanel({ today, error, load }: Props) {
  useEffect(() => {
    load();
    const id = setInterval(load, TODAY_RELOAD_MS);
    return () => clearInterval(id);
  }, [load]);

  const summary = today === null ? null : summariseLocalDay(today.rows, today.readAt);
  return (
    <section class="card today-card" aria-labelledby="today-title" data-panel="today">
      <h2 id="today-title" class="card-title">
        Today
      </h2>
      {summary === null ? (
        <p class={error === null ? "muted" : "error"} role={error === null ? "status" : "alert"}>
          {error ?? "Reading what this computer captured…"}
        </p>
      ) : (
        <>
          <p class="today-total">
            <span class="today-figure">{formatSpokenDuration(summary.activeMs)}</span>
            <span class="muted">active on this computer</span>
          </p>
          <p class="muted small today-since">
            {summary.partial
              ? `Counted from ${localClock(summary.fromMs)}, when the agent's UTC day began; earlier activity is not listed.`
              : "Since midnight, local time."}
          </p>
          {summary.apps.length === 0 ? (
            <p class="muted">Nothing captured yet today.</p>
          ) : (
            <ul class="app-bars" aria-label="Top applications">
              {summary.apps.map((a) => (
                <li key={a.app}>
                  <span class="app-bar-name" title={appName(a.app)}>
                    {appName(a.app)}
                  </span>
                  <span class="app-bar-time num">
                    {formatSpokenDuration(a.ms)} · {sharePercent(a.share)}
                  </span>
                  <span class="app-bar" aria-hidden="true">
                    <span class={`app-bar-fill c${appColour(a.app)}`} style={{ width: `${Math.max(a.share * 100, 1)}%` }} />
                  </span>
                </li>
              ))}
              {summary.otherMs > 0 && (
                <li>
                  <span class="app-bar-name">Other apps</span>
                  <span class="app-bar-time num">{formatSpokenDuration(summary.otherMs)}</span>
                  <span class="app-bar" aria-hidden="true">
                    <span
                      class="app-bar-fill other"
                      style={{ width: `${Math.max((summary.otherMs / summary.activeMs) * 100, 1)}%` }}
                    />
                  </span>
                </li>
              )}
            </ul>
          )}
          {summary.latest !== null && (
            <p class="today-latest small" data-latest>
              <span class="muted">Last captured </span>
              <span class="today-latest-app">{appName(summary.latest.app)}</span>
              {summary.latest.idle && <span class="badge">Idle</span>}
              <span class="muted num">
                {" "}
                {localClock(summary.latest.startMs)}–{localClock(summary.latest.endMs)}
              </span>
              {summary.latest.title !== "" && (
                <span class="today-latest-title" title={summary.latest.title}>
                  {summary.latest.title.slice(0, 200) || DASH}
                </span>
              )}
            </p>
          )}
        </>
      )}
    </section>
  );
}
