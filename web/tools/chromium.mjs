// Debian's Chromium, started headless the way every script and test here needs it: no sandbox
// (tests run as root in CI), no GPU, nothing that reaches for the network. Playwright gives each
// launch a fresh profile folder of its own and removes it on close.
import { chromium } from "playwright-core";

export const CHROMIUM_PATH = process.env.PENDULITE_CHROMIUM ?? "/usr/bin/chromium";

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}
