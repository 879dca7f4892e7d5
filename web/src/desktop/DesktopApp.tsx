import { useEffect, useState } from "preact/hooks";
import { Home } from "../home/Home";
import { TimerStore } from "../home/timer";
import { ServiceClient } from "../lib/service-client";
import { useStore } from "../lib/store";
import { readTheme, windowTheme } from "../lib/theme";
import type { Bridge } from "./bridge";
import { CapturedTodayDialog } from "./CapturedToday";
import { chooseScreen, DesktopController } from "./controller";
import { IdleReturnDialog } from "./IdleReturn";
import { Nudge } from "./Nudge";
import { OnboardingScreen, SignInScreen, StartingScreen } from "./screens";

function passTheme(bridge: Bridge, theme: "light" | "dark" | null): void {
  // The window frame follows the page's theme where the shell can change it; where it cannot,
  // the page still looks right, so a refusal is not worth showing.
  bridge.invoke("set_window_theme", { theme }).catch(() => {});
}

function StoreBanner({ error }: { error: string | null }) {
  if (error === null) return null;
  return (
    <div class="banner warning" role="status" data-banner="store">
      <strong>Captured activity is not being saved.</strong> Pendulite cannot write to its local store ({error}); what
      it captures is held in memory until it can.
    </div>
  );
}

export function DesktopApp({ bridge }: { bridge: Bridge }) {
  const [controller] = useState(() => {
    const client = new ServiceClient();
    return new DesktopController(bridge, client, new TimerStore(client));
  });
  useEffect(() => {
    controller.start();
    passTheme(bridge, windowTheme(readTheme()));
    return () => controller.dispose();
  }, [controller, bridge]);

  const state = useStore(controller.state);
  const screen = chooseScreen(state);
  const snapshot = state.snapshot;
  const banner = <StoreBanner error={snapshot?.storeError ?? null} />;

  if (screen === "starting" || snapshot === null) {
    return <StartingScreen error={state.snapshotError} onRetry={() => void controller.reloadSnapshot()} />;
  }
  // What this computer captured is the agent's own; it can be shown whatever the account's state.
  const captured = state.captured !== null && (
    <CapturedTodayDialog rows={state.captured.rows} onClose={() => controller.closeCapturedToday()} />
  );
  if (screen === "sign-in" || screen === "onboarding") {
    return (
      <>
        {banner}
        {screen === "sign-in" ? (
          <SignInScreen snapshot={snapshot} controller={controller} />
        ) : (
          <OnboardingScreen snapshot={snapshot} controller={controller} />
        )}
        {captured}
        {state.footerError !== null && (
          <p class="error toast" role="alert">
            {state.footerError}
          </p>
        )}
      </>
    );
  }

  const footer = (
    <>
      <button
        type="button"
        class="button ghost"
        disabled={state.capturedLoading}
        onClick={() => void controller.openCapturedToday()}
      >
        Captured today
      </button>
      <button type="button" class="button ghost" onClick={() => void controller.signOut()}>
        Sign out
      </button>
      <p class="error footer-error" role="alert">
        {state.footerError ?? ""}
      </p>
    </>
  );

  return (
    <>
      <Home
        timer={controller.timer}
        accountKey={`${snapshot.serverUrl}\n${snapshot.deviceName}`}
        onThemeChange={(theme) => passTheme(bridge, theme)}
        footer={footer}
        banner={banner}
      />
      {captured}
      {state.idlePrompt !== null ? (
        <IdleReturnDialog
          prompt={state.idlePrompt}
          resolve={(action, awayEnd, splitAt) =>
            controller.resolveIdleReturn(state.idlePrompt!, action, awayEnd, splitAt)
          }
        />
      ) : (
        state.nudge !== null && (
          <Nudge
            activeMinutes={state.nudge.activeMinutes}
            start={() => controller.startTimerFromNudge()}
            dismiss={() => controller.dismissNudge()}
          />
        )
      )}
    </>
  );
}
