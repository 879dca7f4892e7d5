import { render } from "preact";
import { findBridge } from "./desktop/bridge";
import { DesktopApp } from "./desktop/DesktopApp";
import { applyTheme, readTheme } from "./lib/theme";
import { OrdinaryApp } from "./OrdinaryApp";
import { ErrorBoundary } from "./ui/ErrorBoundary";
import "./styles.css";

const root = document.getElementById("app")!;
applyTheme(readTheme());

function mount(): void {
  // Drop the first screen that came with the page; the client draws its own from here on.
  root.replaceChildren();
  const bridge = findBridge(window);
  render(<ErrorBoundary>{bridge ? <DesktopApp bridge={bridge} /> : <OrdinaryApp />}</ErrorBoundary>, root);
}

mount();
// Leaving the page tears the desktop mode down, so its listeners go with it; a page restored from
// the back-forward cache starts afresh.
window.addEventListener("pagehide", () => render(null, root));
window.addEventListener("pageshow", (e) => {
  if (e.persisted) mount();
});
