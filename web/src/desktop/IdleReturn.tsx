import { useEffect, useRef, useState } from "preact/hooks";
import { Modal } from "../ui/Modal";
import {
  EN_DASH,
  effectiveEnd,
  formatHoursMinutes,
  localHoursMinutes,
  localInputToUtcIso,
  parseInstant,
  toLocalInputValue,
} from "../lib/time";
import type { IdlePrompt } from "./snapshot";

export const IDLE_TEXT = "Keep the time you were away on the running entry, discard it, or split it at a point you choose.";
export const NOW_REFRESH_MS = 30_000;

type Action = "keep" | "discard" | "split";

interface Props {
  prompt: IdlePrompt;
  resolve: (action: Action, awayEnd: string, splitAt: string | null) => Promise<string | null>;
}

export function IdleReturnDialog({ prompt, resolve }: Props) {
  const [now, setNow] = useState(() => new Date().toISOString());
  const [splitAt, setSplitAt] = useState(() => toLocalInputValue(prompt.awayStart));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  useEffect(() => {
    const id = setInterval(() => setNow(new Date().toISOString()), NOW_REFRESH_MS);
    return () => clearInterval(id);
  }, []);

  // A newer prompt replaces the one shown: start over from its own times.
  useEffect(() => {
    setSplitAt(toLocalInputValue(prompt.awayStart));
    setError(null);
  }, [prompt]);

  const end = effectiveEnd(prompt.awayEnd, now);
  const start = parseInstant(prompt.awayStart);
  const endMs = parseInstant(end);
  const length = start !== null && endMs !== null ? formatHoursMinutes(endMs - start) : "—";

  const act = async (action: Action) => {
    if (busy) return;
    let splitIso: string | null = null;
    if (action === "split") {
      splitIso = localInputToUtcIso(splitAt);
      if (splitIso === null) {
        setError("Choose a date and time to split at.");
        return;
      }
    }
    setBusy(true);
    setError(null);
    const failure = await resolve(action, end, splitIso);
    if (!mounted.current) return;
    setBusy(false);
    setError(failure);
  };

  return (
    <Modal labelledBy="idle-title" describedBy="idle-text" className="idle-modal">
      <h2 id="idle-title" class="card-title">
        Welcome back
      </h2>
      <p id="idle-text" class="card-text">
        {IDLE_TEXT}
      </p>
      <dl class="away">
        <dt>Away</dt>
        <dd>
          <span class="num">
            {localHoursMinutes(prompt.awayStart)}
            {EN_DASH}
            {localHoursMinutes(end)}
          </span>{" "}
          <span class="muted">({length})</span>
        </dd>
      </dl>
      <label class="label" for="split-at">
        Split at
      </label>
      <input
        id="split-at"
        class="input"
        type="datetime-local"
        value={splitAt}
        disabled={busy}
        onInput={(e) => setSplitAt((e.currentTarget as HTMLInputElement).value)}
      />
      <p class="error" role="alert">
        {error ?? ""}
      </p>
      <div class="actions">
        <button type="button" class="button" disabled={busy} onClick={() => void act("discard")}>
          Discard
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => void act("split")}>
          Split here
        </button>
        <button type="button" class="button primary" disabled={busy} onClick={() => void act("keep")} autofocus>
          Keep
        </button>
      </div>
    </Modal>
  );
}
