import type { DesktopSnapshot } from "./snapshot";

const ACCESSIBILITY_STATE = {
  granted: "Granted",
  requested: "Waiting",
  denied: "Denied",
  not_requested: "Not granted",
} as const;

interface Step {
  name: string;
  state: string;
  done: boolean;
  current: boolean;
}

export function setupSteps(snapshot: DesktopSnapshot): Step[] {
  const steps: Step[] = [
    {
      name: "Sign in",
      state: snapshot.signedIn ? "Signed in" : "Not signed in",
      done: snapshot.signedIn,
      current: !snapshot.signedIn,
    },
  ];
  if (snapshot.captureSupported && snapshot.accessibility !== "granted") {
    steps.push({
      name: "Accessibility",
      state: ACCESSIBILITY_STATE[snapshot.accessibility],
      done: false,
      current: snapshot.signedIn,
    });
  }
  return steps;
}

export function SetupSteps({ snapshot }: { snapshot: DesktopSnapshot }) {
  return (
    <ol class="steps" aria-label="Setup steps">
      {setupSteps(snapshot).map((step, i) => (
        <li
          key={step.name}
          class={`step${step.done ? " done" : ""}${step.current ? " current" : ""}`}
          aria-current={step.current ? "step" : undefined}
        >
          <span class="step-mark" aria-hidden="true">
            {step.done ? "✓" : i + 1}
          </span>
          <span class="step-name">{step.name}</span>
          <span class="step-state">{step.state}</span>
        </li>
      ))}
    </ol>
  );
}
