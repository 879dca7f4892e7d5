import { useEffect, useRef, useState } from "preact/hooks";
import { explainSignInError, SIGN_IN_CANCELLED, type ExplainedError } from "../lib/errors";
import { BusyLabel } from "../ui/BusyLabel";
import { ErrorText } from "../ui/ErrorText";
import type { DesktopController } from "./controller";
import { SetupSteps } from "./SetupSteps";
import type { DesktopSnapshot } from "./snapshot";

export const SIGN_IN_TEXT =
  "Sign in with your Pendulite account. The browser will ask you to consent as Pendulite Desktop.";

export function StartingScreen({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  return (
    <main class="centre" data-screen="starting">
      <section class="card" aria-labelledby="starting-title" aria-busy={error === null ? "true" : undefined}>
        <h1 id="starting-title" class="card-title">
          Starting…
        </h1>
        {error !== null && (
          <>
            <p class="error" role="alert">
              {error}
            </p>
            <button type="button" class="button" onClick={onRetry}>
              Try again
            </button>
          </>
        )}
      </section>
    </main>
  );
}

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);
  return mounted;
}

interface SignInProps {
  snapshot: DesktopSnapshot;
  controller: DesktopController;
  /** The agent can cancel a sign-in and open its page again; an older one cannot. */
  canLeave: boolean;
}

export function SignInScreen({ snapshot, controller, canLeave }: SignInProps) {
  const [serverUrl, setServerUrl] = useState(snapshot.serverUrl);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ExplainedError | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const edited = useRef(false);
  const mounted = useMounted();
  // A cancelled attempt may still answer; only the latest one is listened to.
  const attempt = useRef(0);

  // A new snapshot fills the field again until the user has typed in it.
  useEffect(() => {
    if (!edited.current) setServerUrl(snapshot.serverUrl);
  }, [snapshot.serverUrl]);

  const blank = serverUrl.trim() === "";
  const submit = async (e: Event) => {
    e.preventDefault();
    if (blank || busy) return;
    const mine = ++attempt.current;
    setBusy(true);
    setError(null);
    setHint(null);
    const failure = await controller.signIn(serverUrl);
    if (!mounted.current || mine !== attempt.current) return;
    setBusy(false);
    setError(failure === null || failure === SIGN_IN_CANCELLED ? null : explainSignInError(failure, serverUrl));
  };

  const cancel = async () => {
    const failure = await controller.cancelSignIn();
    if (!mounted.current) return;
    if (failure !== null) {
      setHint(failure);
      return;
    }
    attempt.current++;
    setBusy(false);
    setHint(null);
  };

  const reopen = async () => {
    const failure = await controller.reopenSignInPage();
    if (mounted.current) setHint(failure);
  };

  return (
    <main class="centre" data-screen="sign-in">
      <section class="card" aria-labelledby="sign-in-title">
        <h1 id="sign-in-title" class="card-title">
          Sign in
        </h1>
        <p class="card-text">{SIGN_IN_TEXT}</p>
        {snapshot.signedOutReason !== null && (
          <p class="notice" role="status">
            {snapshot.signedOutReason}
          </p>
        )}
        <SetupSteps snapshot={snapshot} />
        <form class="form" onSubmit={submit} noValidate>
          <label class="label" for="server-url">
            Server URL
          </label>
          <input
            id="server-url"
            class="input"
            type="text"
            inputMode="url"
            name="serverUrl"
            value={serverUrl}
            autocomplete="off"
            spellcheck={false}
            autocapitalize="off"
            autocorrect="off"
            aria-invalid={error !== null ? "true" : undefined}
            aria-describedby={error !== null ? "sign-in-error" : undefined}
            onInput={(e) => {
              edited.current = true;
              setServerUrl((e.currentTarget as HTMLInputElement).value);
            }}
          />
          <ErrorText id="sign-in-error" class="field-error" error={error} />
          <button type="submit" class="button primary wide" disabled={blank || busy}>
            <BusyLabel busy={busy} idle="Sign in" working="Waiting for browser…" />
          </button>
          {busy && canLeave && (
            <div class="sign-in-waiting">
              <button type="button" class="button link" onClick={() => void reopen()}>
                Open the sign-in page again
              </button>
              <button type="button" class="button" onClick={() => void cancel()}>
                Cancel
              </button>
            </div>
          )}
          {hint !== null && (
            <p class="muted small" role="status">
              {hint}
            </p>
          )}
        </form>
        {snapshot.deviceName !== "" && <p class="muted small">This machine: {snapshot.deviceName}</p>}
        <p class="muted small local-capture" data-local-capture>
          {snapshot.capturePaused
            ? "Capture is paused."
            : "Capture continues on this computer while you are signed out; what it records is uploaded once you sign in."}
        </p>
      </section>
    </main>
  );
}

const PERMISSION_STATUS: Partial<Record<DesktopSnapshot["accessibility"], string>> = {
  denied: "Denied — open System Settings to allow it.",
  requested: "Waiting for you to allow it in System Settings.",
};

export function OnboardingScreen({ snapshot, controller }: { snapshot: DesktopSnapshot; controller: DesktopController }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useMounted();
  const status = PERMISSION_STATUS[snapshot.accessibility];

  const grant = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const failure = await controller.requestAccessibility();
    if (!mounted.current) return;
    setBusy(false);
    setError(failure);
  };

  return (
    <main class="centre" data-screen="onboarding">
      <section class="card" aria-labelledby="onboarding-title">
        <h1 id="onboarding-title" class="card-title">
          Let Pendulite see what you're working on
        </h1>
        <p class="card-text">
          Pendulite tracks your time by noticing which app and window are in front. Allow it to see them, and your
          day fills itself in.
        </p>
        <SetupSteps snapshot={snapshot} />
        {status !== undefined && (
          <p class="notice" role="status">
            {status}
          </p>
        )}
        <p class="error" role="alert">
          {error ?? ""}
        </p>
        <div class="actions">
          <button type="button" class="button" onClick={() => controller.continueWithoutGranting()}>
            Continue without granting
          </button>
          {snapshot.accessibility !== "granted" && (
            <button type="button" class="button primary" onClick={grant} disabled={busy}>
              Grant access
            </button>
          )}
        </div>
      </section>
    </main>
  );
}
