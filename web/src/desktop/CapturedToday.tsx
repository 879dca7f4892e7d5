import { Modal } from "../ui/Modal";
import { DASH, formatSpokenDuration, parseInstant, spanDuration, spanTimeRange } from "../lib/time";
import { buildDayStrip, type DayStrip } from "./day-strip";
import type { SpanRow } from "./snapshot";

const LEGEND_LIMIT = 6;

function utcHour(ms: number): string {
  return new Date(ms).toISOString().slice(11, 16);
}

// The cell shows one line cut with an ellipsis; laying out more than this is wasted work.
const CELL_TEXT_LIMIT = 400;

function shortText(text: string): string {
  return text.length > CELL_TEXT_LIMIT ? `${text.slice(0, CELL_TEXT_LIMIT)}…` : text;
}

function appLabel(app: string): string {
  return app === "" ? "Unknown app" : app;
}

function Strip({ strip }: { strip: DayStrip }) {
  const summary = strip.legend
    .slice(0, LEGEND_LIMIT)
    .map((item) => `${appLabel(item.app)} ${formatSpokenDuration(item.ms)}`)
    .concat(strip.idleMs > 0 ? [`idle ${formatSpokenDuration(strip.idleMs)}`] : [])
    .join(", ");
  const shown = strip.legend.slice(0, LEGEND_LIMIT);
  const others = strip.legend.slice(LEGEND_LIMIT).reduce((sum, item) => sum + item.ms, 0);
  return (
    <figure class="strip-figure">
      <div
        class="strip"
        role="img"
        aria-label={`The day from ${utcHour(strip.fromMs)} to ${utcHour(strip.toMs)} UTC: ${summary}`}
      >
        <div class="strip-lane">
          {strip.pieces
            .filter((p) => !p.idle)
            .map((p, i) => (
              <span
                key={i}
                class={`strip-piece c${p.colour}`}
                style={{ left: `${p.left}%`, width: `${p.width}%` }}
                title={appLabel(p.app)}
              />
            ))}
        </div>
        <div class="strip-lane idle-lane">
          {strip.pieces
            .filter((p) => p.idle)
            .map((p, i) => (
              <span key={i} class="strip-piece idle-piece" style={{ left: `${p.left}%`, width: `${p.width}%` }} title="Idle" />
            ))}
        </div>
        <div class="strip-hours" aria-hidden="true">
          {strip.hours.map((t) => (
            <span key={t} style={{ left: `${((t - strip.fromMs) / (strip.toMs - strip.fromMs)) * 100}%` }}>
              {utcHour(t)}
            </span>
          ))}
        </div>
      </div>
      <figcaption>
        <ul class="legend">
          {shown.map((item) => (
            <li key={item.app}>
              <span class={`swatch c${item.colour}`} aria-hidden="true" />
              <span class="legend-app">{appLabel(item.app)}</span>
              <span class="legend-time">{formatSpokenDuration(item.ms)}</span>
            </li>
          ))}
          {others > 0 && (
            <li>
              <span class="swatch other" aria-hidden="true" />
              <span class="legend-app">Other apps</span>
              <span class="legend-time">{formatSpokenDuration(others)}</span>
            </li>
          )}
          {strip.idleMs > 0 && (
            <li>
              <span class="swatch idle-piece" aria-hidden="true" />
              <span class="legend-app">Idle</span>
              <span class="legend-time">{formatSpokenDuration(strip.idleMs)}</span>
            </li>
          )}
        </ul>
      </figcaption>
    </figure>
  );
}

/** A row that covers no time at all (start and end the same instant) says nothing. */
export function coversTime(row: SpanRow): boolean {
  const start = parseInstant(row.start);
  const end = parseInstant(row.end);
  return start === null || end === null || end !== start;
}

export function CapturedTodayDialog({ rows: received, onClose }: { rows: SpanRow[]; onClose: () => void }) {
  const rows = received.filter(coversTime);
  const strip = buildDayStrip(rows);
  return (
    <Modal labelledBy="captured-title" describedBy="captured-text" onClose={onClose} className="wide-modal">
      <div class="modal-head">
        <h2 id="captured-title" class="card-title">
          What I captured today
        </h2>
        <button type="button" class="button ghost" onClick={onClose} autofocus>
          Close
        </button>
      </div>
      <p id="captured-text" class="card-text">
        What this computer stored for the current UTC day. Times are UTC.
      </p>
      {rows.length === 0 ? (
        <p class="empty">Nothing stored for this UTC day yet.</p>
      ) : (
        <>
          {strip !== null && <Strip strip={strip} />}
          <div class="table-scroll" tabIndex={0} role="region" aria-label="Captured spans">
            <table class="spans">
              <colgroup>
                <col class="col-time" />
                <col class="col-duration" />
                <col class="col-app" />
                <col />
              </colgroup>
              <thead>
                <tr>
                  <th scope="col">Time</th>
                  <th scope="col">Duration</th>
                  <th scope="col">App</th>
                  <th scope="col">Title</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row) => (
                  <tr key={row.key}>
                    <td class="num">{spanTimeRange(row.start, row.end)}</td>
                    <td class="num">{spanDuration(row.start, row.end)}</td>
                    <td>
                      {/* The cell stays a table cell (its borders line up); the box inside lays out. */}
                      <div class="app-cell">
                        <span class="cell-text">{row.app === "" ? DASH : row.app}</span>
                        {row.idle && <span class="badge">Idle</span>}
                      </div>
                    </td>
                    <td class="title-cell" title={row.title === "" ? undefined : row.title}>
                      {row.title === "" ? DASH : shortText(row.title)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </>
      )}
    </Modal>
  );
}
