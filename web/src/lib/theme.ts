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

export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  if (choice === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", choice);
}

/** The shell's window theme: "light", "dark", or null for the system setting. */
export function windowTheme(choice: ThemeChoice): "light" | "dark" | null {
  return choice === "system" ? null : choice;
}
