import { useEffect, useRef, useState } from "preact/hooks";

export function nudgeText(activeMinutes: number): string {
  return `You’ve been active for ${activeMinutes} minutes with no timer running.`;
}

interface Props {
  activeMinutes: number;
  start: () => Promise<string | null>;
  dismiss: () => void;
}

/** The no-timer nudge: a status strip at the bottom right, never in the way of the page. */
export function Nudge({ activeMinutes, start, dismiss }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const onStart = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const failure = await start();
    if (!mounted.current) return;
    setBusy(false);
    setError(failure);
  };

  return (
    <div class="nudge" role="status" aria-label="No timer running" data-nudge>
      <p class="nudge-text">{nudgeText(activeMinutes)}</p>
      {error !== null && <p class="error">{error}</p>}
      <div class="actions">
        <button type="button" class="button" onClick={dismiss}>
          Dismiss
        </button>
        <button type="button" class="button primary" disabled={busy} onClick={() => void onStart()}>
          Start
        </button>
      </div>
    </div>
  );
}
