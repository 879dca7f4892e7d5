// The user's browser in the end-to-end run of pendulite.exe under wine. Wine hands every address the
// agent opens to a small script that appends it to a file; this reads the file and opens each address
// in Chromium as a browser would: the agent's window page (a loopback origin with its one-time secret
// in the fragment) and the service's sign-in page. In the window it presses "Sign in" once, as the user
// does on first start. Every step is a line on standard output, which the run script waits on.
//
//   node browser-for-wine.mjs URL_FILE SCREENSHOT_FOLDER
import { existsSync, mkdirSync, readFileSync, watch } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "../../tools/chromium.mjs";

const [urlFile, screenshots] = process.argv.slice(2);
if (!urlFile || !screenshots) {
  console.error("usage: browser-for-wine.mjs URL_FILE SCREENSHOT_FOLDER");
  process.exit(2);
}
mkdirSync(screenshots, { recursive: true });

const say = (line) => console.log(line);
const browser = await launchChromium();
const context = await browser.newContext({ viewport: { width: 420, height: 720 } });
let seen = 0;
let signInPressed = false;
let windowPages = 0;

// A window page: the web client takes its session from the fragment and drops it from the address.
async function openWindow(url) {
  windowPages += 1;
  const page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error") say(`window console error: ${message.text()}`);
  });
  await page.goto(url);
  // The first screen once the agent's snapshot has come: "starting" only waits for it.
  await page.waitForFunction(
    () => {
      const screen = document.querySelector("[data-screen]");
      return screen !== null && screen.getAttribute("data-screen") !== "starting";
    },
    null,
    { timeout: 120_000 },
  );
  const screen = await page.evaluate(() => document.querySelector("[data-screen]").getAttribute("data-screen"));
  const fragmentGone = !new URL(page.url()).hash;
  say(`window ${windowPages} shows ${screen}; secret ${fragmentGone ? "gone from" : "still in"} the address`);
  await page.screenshot({ path: join(screenshots, `window-${windowPages}-${screen}.png`) });
  if (screen === "sign-in" && !signInPressed) {
    signInPressed = true;
    await page.getByRole("button", { name: "Sign in" }).click();
    say("pressed Sign in");
    // The home screen follows the sign-in's end; its picture is what a signed-in user sees.
    await page.waitForFunction(() => document.querySelector("[data-screen='sign-in']") === null, null, {
      timeout: 180_000,
    });
    const after = await page.evaluate(() => document.querySelector("[data-screen]")?.getAttribute("data-screen"));
    say(`window ${windowPages} shows ${after} after signing in`);
    await page.screenshot({ path: join(screenshots, `window-${windowPages}-${after}.png`) });
  }
}

// The service's sign-in page: the stand-in consents at once and sends the browser to the agent's
// loopback receiver, whose answer page ends the visit.
async function openSignIn(url) {
  const page = await context.newPage();
  await page.goto(url, { waitUntil: "load", timeout: 120_000 });
  const text = (await page.textContent("body")) ?? "";
  say(`sign-in page ended at ${new URL(page.url()).pathname}: ${text.trim().slice(0, 80)}`);
  await page.close();
}

async function openNext(url) {
  const address = new URL(url);
  if (address.hostname === "127.0.0.1" && address.hash.length > 1) await openWindow(url);
  else await openSignIn(url);
}

// The run script creates the file before the agent starts; each append wakes the reader.
function readNew() {
  const lines = existsSync(urlFile) ? readFileSync(urlFile, "utf8").split("\n").filter(Boolean) : [];
  while (seen < lines.length) {
    const url = lines[seen++];
    // Each address opens on its own, as tabs do: a sign-in page must not wait for the window's page.
    openNext(url).catch((error) => say(`opening an address failed: ${error.message.split("\n")[0]}`));
  }
}
watch(urlFile, readNew);
readNew();
