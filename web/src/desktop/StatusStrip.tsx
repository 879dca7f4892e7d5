import { hostOf } from "../lib/errors";
import { localHoursMinutes } from "../lib/time";
import { captureState, spans, type AgentStatus, type CaptureState } from "./agent-status";
import type { DesktopSnapshot } from "./snapshot";

const STATE_TEXT: Record<CaptureState, string> = {
  capturing: "Capturing",
  private: "Private mode: apps only, no window titles",
  paused: "Capture paused",
  keyring: "Waiting for the keyring to unlock",
  "store-error": "Not saving captured activity",
  stopped: "Not capturing while the session is locked or asleep",
};

/** Said while the desktop shows no tray icon; GNOME is the desktop that ships without a tray host. */
export const NO_TRAY_TEXT =
  "No tray icon is shown: this desktop has no tray. On GNOME, turn on the AppIndicator extension " +
  "(Debian package gnome-shell-extension-appindicator) to get one.";

interface Props {
  snapshot: DesktopSnapshot;
  status: AgentStatus | null;
  switchError: string | null;
  setPaused: (paused: boolean) => void;
  setPrivate: (enabled: boolean) => void;
}

/** What the agent is doing right now, and the two switches that change it. */
export function StatusStrip({ snapshot, status, switchError, setPaused, setPrivate }: Props) {
  // The agent's own report is pushed on every change; the snapshot stands in for an older agent.
  const paused = status?.capturePaused ?? snapshot.capturePaused;
  const privateMode = status?.privateMode ?? snapshot.privateMode;
  const state = captureState({
    capturing: status?.capturing ?? null,
    capturePaused: paused,
    privateMode,
    keyringWaiting: status?.keyringWaiting ?? false,
    storeError: status?.storeError ?? snapshot.storeError,
  });
  const signedIn = status?.signedIn ?? snapshot.signedIn;
  const server = hostOf(status?.serverUrl ?? snapshot.serverUrl);
  const facts: string[] = [signedIn ? `Signed in to ${server}` : "Not signed in"];
  if (status !== null) {
    facts.push(status.lastUploadAt !== null ? `Last upload ${localHoursMinutes(status.lastUploadAt)}` : "No upload yet");
    facts.push(status.pendingSpans > 0 ? `${spans(status.pendingSpans)} to upload` : "Nothing waiting to upload");
  }

  return (
    <section class="status-strip" aria-label="Agent status" data-status={state}>
      <p class="status-state" role="status">
        <span class={`status-dot ${state}`} aria-hidden="true" />
        {STATE_TEXT[state]}
      </p>
      <p class="status-facts">
        {facts.map((fact, i) => (
          <span key={i} class="status-fact">
            {fact}
          </span>
        ))}
      </p>
      <div class="status-switches">
        <Switch label="Pause capture" checked={paused} onChange={setPaused} />
        <Switch label="Private mode" checked={privateMode} onChange={setPrivate} />
      </div>
      {status?.captureNote != null && (
        <p class="status-note" data-note="capture">
          {status.captureNote}
        </p>
      )}
      {status?.trayHost === false && (
        <p class="status-note" data-note="tray">
          {NO_TRAY_TEXT}
        </p>
      )}
      {switchError !== null && (
        <p class="error status-error" role="alert">
          {switchError}
        </p>
      )}
    </section>
  );
}

function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="switch">
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="switch-track" aria-hidden="true" />
      <span>{label}</span>
    </label>
  );
}

/** The warning over every screen while the local store refuses writes. */
export function StoreBanner({ error, status }: { error: string | null; status: AgentStatus | null }) {
  const text = status?.storeError ?? error;
  if (text === null) return null;
  const waiting = status?.queuedSpans ?? 0;
  const dropped = status?.droppedSpans ?? 0;
  return (
    <div class="banner warning" role="status" data-banner="store">
      <strong>Captured activity is not being saved.</strong> Pendulite cannot write to its local store ({text}); what
      it captures is held in memory until it can.
      {(waiting > 0 || dropped > 0) && (
        <span class="banner-counts">
          {" "}
          {waiting > 0 && `${spans(waiting)} waiting in memory.`}
          {waiting > 0 && dropped > 0 && " "}
          {dropped > 0 && `${spans(dropped)} dropped because memory was full.`}
        </span>
      )}
    </div>
  );
}
