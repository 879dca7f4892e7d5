// The theme choice lives in local storage; "light" and "dark" force one, anything else follows
// the system. The window's own frame is told the same choice through the bridge when there is one.

export type ThemeChoice = "light" | "dark" | "system";
export const THEME_KEY = "pendulite.theme";

export function readTheme(): ThemeChoice {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return stored === "light" || stored === "dark" ? stored : "system";
  } catch {
    return "system";
  }
}

export function saveTheme(choice: ThemeChoice): void {
  try {
    if (choice === "system") window.localStorage.removeItem(THEME_KEY);
    else window.localStorage.setItem(THEME_KEY, choice);
  } catch {
    // Storage can be unavailable; the choice then lasts for this page only.
  }
}

const systemDark = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let followSystem: (() => void) | null = null;

/**
 * Marks the page with the theme in force, so that the style sheet keeps one palette per theme: a
 * forced choice as it is, "system" as the system's current one, followed while it changes.
 */
export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  if (followSystem) systemDark?.removeEventListener("change", followSystem);
  followSystem = null;
  if (choice !== "system") {
    root.setAttribute("data-theme", choice);
    return;
  }
  followSystem = () => root.setAttribute("data-theme", systemDark?.matches ? "dark" : "light");
  followSystem();
  systemDark?.addEventListener("change", followSystem);
}

/** The shell's window theme: "light", "dark", or null for the system setting. */
export function windowTheme(choice: ThemeChoice): "light" | "dark" | null {
  return choice === "system" ? null : choice;
}
