import { useCallback, useLayoutEffect, useState } from "preact/hooks";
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
import { SignOutConfirm } from "./SignOutConfirm";
import { StatusStrip, StoreBanner } from "./StatusStrip";
import { TodayPanel } from "./TodayPanel";

function passTheme(bridge: Bridge, theme: "light" | "dark" | null): void {
  // The window frame follows the page's theme where the shell can change it; where it cannot,
  // the page still looks right, so a refusal is not worth showing.
  bridge.invoke("set_window_theme", { theme }).catch(() => {});
}


export function DesktopApp({ bridge }: { bridge: Bridge }) {
  const [controller] = useState(() => {
    const client = new ServiceClient();
    return new DesktopController(bridge, client, new TimerStore(client));
  });
  // Started as soon as the first screen is in the page, not after it has been painted: the agent's
  // snapshot is what the first real screen waits for, and asking a frame later only delays it.
  useLayoutEffect(() => {
    controller.start();
    passTheme(bridge, windowTheme(readTheme()));
    return () => controller.dispose();
  }, [controller, bridge]);

  const state = useStore(controller.state);
  const screen = chooseScreen(state);
  const snapshot = state.snapshot;
  const banner = <StoreBanner error={snapshot?.storeError ?? null} status={state.agentStatus} />;
  const loadToday = useCallback(() => void controller.loadToday(), [controller]);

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
          <SignInScreen snapshot={snapshot} controller={controller} canLeave={state.agentFeatures === true} />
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
      <button type="button" class="button ghost" onClick={() => void controller.requestSignOut()}>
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
        status={
          <StatusStrip
            snapshot={snapshot}
            status={state.agentStatus}
            switchError={state.switchError}
            setPaused={(paused) => void controller.setCapturePaused(paused)}
            setPrivate={(enabled) => void controller.setPrivateMode(enabled)}
          />
        }
        aside={<TodayPanel today={state.today} error={state.todayError} load={loadToday} />}
      />
      {captured}
      {state.confirmSignOut && (
        <SignOutConfirm confirm={() => void controller.signOut()} cancel={() => controller.cancelSignOut()} />
      )}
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
