/**
 * A button label that can change without moving anything: both texts take the same grid cell,
 * so the button is as wide as the longer one whichever is shown.
 */
export function BusyLabel({ busy, idle, working }: { busy: boolean; idle: string; working: string }) {
  return (
    <span class="busy-label">
      <span aria-hidden={busy ? "true" : undefined} class={busy ? "hidden-label" : undefined}>
        {idle}
      </span>
      <span aria-hidden={busy ? undefined : "true"} class={busy ? undefined : "hidden-label"}>
        {working}
      </span>
    </span>
  );
}
