// Renders public/app/icon.svg into the two PNG sizes the manifest lists. Run it after changing
// the icon: node tools/make-icons.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { launchChromium } from "./chromium.mjs";

const appDir = resolve(import.meta.dirname, "../public/app");
const svg = readFileSync(resolve(appDir, "icon.svg"), "utf8");
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  for (const size of [192, 512]) {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(
      `<style>html,body{margin:0;background:transparent}svg{display:block;width:${size}px;height:${size}px}</style>${svg}`,
    );
    writeFileSync(resolve(appDir, `icon-${size}.png`), await page.screenshot({ omitBackground: true }));
  }
} finally {
  await browser.close();
}
