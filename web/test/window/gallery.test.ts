// The window's own screens from the real window: WebKitGTK through the window process, driven by
// WebKitWebDriver, around the test host (which answers a signed-out snapshot and refuses every
// other command). The page's bridge is frozen, so nothing can stand in for the agent here: the
// signed-in screens are pictured in Chromium (test/gallery/), these show that the real engine
// lays out the same style sheet the same way. Needs the built window and host (PENDULITE_WINDOW,
// PENDULITE_WINDOW_HOST) and a display: run it inside scripts/with-test-session.sh.

import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WEB_ROOT } from "../browser/harness";
import { waitFor, WindowDriver } from "./webdriver";

const WINDOW = process.env.PENDULITE_WINDOW ?? "";
const HOST = process.env.PENDULITE_WINDOW_HOST ?? "";
const ready = WINDOW !== "" && HOST !== "" && (process.env.DISPLAY ?? "") !== "";
const GALLERY = resolve(WEB_ROOT, "test-output/window-gallery");
const SIZES = [
  { width: 1100, height: 800 },
  { width: 800, height: 600 },
  { width: 480, height: 400 },
];

let driver = new WindowDriver();

function present(selector: string, text?: string): Promise<boolean> {
  return driver.present(selector, text ?? null);
}

async function click(selector: string, text: string): Promise<void> {
  await present(selector, text);
  await driver.click(selector, text);
}

async function shoot(name: string): Promise<void> {
  mkdirSync(GALLERY, { recursive: true });
  for (const theme of ["light", "dark"]) {
    await driver.script(`document.documentElement.setAttribute("data-theme", arguments[0])`, [theme]);
    for (const size of SIZES) {
      await driver.setSize(size.width, size.height);
      await waitFor(`${size.width}×${size.height}`, async () => {
        const inner = await driver.script<number>("return window.innerWidth");
        return Math.abs(inner - size.width) < 80;
      });
      const fit = await driver.script<{ sideways: number; dialogOut: number; rules: number }>(`
        const dialog = document.querySelector("dialog[open]");
        const box = dialog ? dialog.getBoundingClientRect() : null;
        return {
          sideways: document.documentElement.scrollWidth - window.innerWidth,
          dialogOut: box ? Math.max(0, box.right - window.innerWidth, box.bottom - window.innerHeight, -box.left, -box.top) : 0,
          rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
        };`);
      const label = `${name} ${theme} ${size.width}×${size.height}`;
      expect(fit.rules, `${label}: the style sheet applies`).toBeGreaterThan(50);
      expect(fit.sideways, `${label}: wider than the window`).toBeLessThanOrEqual(0);
      expect(fit.dialogOut, `${label}: dialog runs off the window`).toBeLessThanOrEqual(0);
      await driver.painted();
      writeFileSync(join(GALLERY, `${name}-${theme}-${size.width}x${size.height}.png`), await driver.screenshot());
    }
  }
  await driver.script(`document.documentElement.removeAttribute("data-theme")`);
}

describe.skipIf(!ready)("the gallery in the real window", () => {
  // A window of its own for each screen: what one screen leaves behind cannot spoil the next.
  beforeEach(async () => {
    driver = new WindowDriver();
    await driver.start(HOST, WINDOW);
    await driver.present(".card", null);
  }, 300_000);
  afterEach(() => driver.stop());

  it("signed out", async () => {
    await present("h1", "Sign in");
    await present("[data-local-capture]");
    await shoot("signed-out");
  });

  it("a sign-in the agent refuses", async () => {
    await click("button", "Sign in");
    await present("#sign-in-error", "Sign-in did not finish.");
    await click("summary", "Details");
    await present("#sign-in-error code", "unknown command: sign_in");
    await shoot("sign-in-refused");
  });
});
