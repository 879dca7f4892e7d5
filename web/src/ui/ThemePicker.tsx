import { useState } from "preact/hooks";
import { applyTheme, readTheme, saveTheme, windowTheme, type ThemeChoice } from "../lib/theme";

export function ThemePicker({ onChange }: { onChange?: ((theme: "light" | "dark" | null) => void) | undefined }) {
  const [choice, setChoice] = useState<ThemeChoice>(readTheme);
  return (
    <label class="theme-picker">
      <span>Theme</span>
      <select
        class="select"
        value={choice}
        onChange={(e) => {
          const next = (e.currentTarget as HTMLSelectElement).value as ThemeChoice;
          setChoice(next);
          saveTheme(next);
          applyTheme(next);
          onChange?.(windowTheme(next));
        }}
      >
        <option value="system">System</option>
        <option value="light">Light</option>
        <option value="dark">Dark</option>
      </select>
    </label>
  );
}
