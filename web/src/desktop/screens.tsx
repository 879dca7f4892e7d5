import { useEffect, useRef, useState } from "preact/hooks";
import { BusyLabel } from "../ui/BusyLabel";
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

export function SignInScreen({ snapshot, controller }: { snapshot: DesktopSnapshot; controller: DesktopController }) {
  const [serverUrl, setServerUrl] = useState(snapshot.serverUrl);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const edited = useRef(false);
  const mounted = useMounted();

  // A new snapshot fills the field again until the user has typed in it.
  useEffect(() => {
    if (!edited.current) setServerUrl(snapshot.serverUrl);
  }, [snapshot.serverUrl]);

  const blank = serverUrl.trim() === "";
  const submit = async (e: Event) => {
    e.preventDefault();
    if (blank || busy) return;
    setBusy(true);
    setError(null);
    const failure = await controller.signIn(serverUrl);
    if (!mounted.current) return;
    setBusy(false);
    setError(failure);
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
          <p id="sign-in-error" class="error field-error" role="alert">
            {error ?? ""}
          </p>
          <button type="submit" class="button primary wide" disabled={blank || busy}>
            <BusyLabel busy={busy} idle="Sign in" working="Waiting for browser…" />
          </button>
        </form>
        {snapshot.deviceName !== "" && <p class="muted small">This machine: {snapshot.deviceName}</p>}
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
