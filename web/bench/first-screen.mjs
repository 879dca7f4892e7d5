// Measures what the embedded web client costs: the size of its page, script and style sheet as the
// agent embeds them (Brotli, quality 11), and the time from navigation to the first screen in
// headless Chromium (first contentful paint, and the moment the sign-in card is in the page),
// against a page of one line of text measured in the same run.
//
//   npm run build && npm run bench            (RUNS=30 npm run bench for more samples)
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { launchChromium } from "../tools/chromium.mjs";
import { DIST, serveAssets } from "../tools/serve-assets.mjs";

const RUNS = Number(process.env.RUNS ?? 20);

function brotli(bytes) {
  return brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

function sizes() {
  const assets = join(DIST, "app/assets");
  const files = [join(DIST, "app/index.html"), ...readdirSync(assets).map((name) => join(assets, name))];
  const rows = files.map((file) => {
    const bytes = readFileSync(file);
    return { name: file.slice(DIST.length + 1), raw: bytes.length, br: brotli(bytes) };
  });
  const sum = (filter) => rows.filter(filter).reduce((a, r) => a + r.br, 0);
  return {
    rows,
    // The page carries the style sheet in itself.
    code: sum((r) => /\.(js|css|html)$/.test(r.name)),
    fonts: sum((r) => /\.woff2$/.test(r.name)),
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

// Stands in for the agent: answers desktop_state at once with a signed-out snapshot, so the first
// screen is the sign-in card; records when the first desktop screen and the sign-in card appear.
const stubBridge = () => {
  const snapshot = {
    signedIn: false,
    serverUrl: "https://pendulite.example",
    deviceName: "bench",
    capturePaused: false,
    privateMode: false,
    captureSupported: true,
    permissions: { accessibility: "granted" },
    signedOutReason: null,
  };
  window.__PENDULITE__ = {
    invoke: (command) => Promise.resolve(command === "desktop_state" ? snapshot : null),
    listen: () => Promise.resolve(() => {}),
    emit: () => Promise.resolve(),
  };
  window.__marks = {};
  new MutationObserver(() => {
    for (const name of ["starting", "sign-in"]) {
      if (window.__marks[name] === undefined && document.querySelector(`[data-screen="${name}"]`)) {
        window.__marks[name] = performance.now();
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

function firstPaint(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const find = () => performance.getEntriesByName("first-contentful-paint")[0];
        if (find()) return done(find().startTime);
        new PerformanceObserver(() => find() && done(find().startTime)).observe({ type: "paint", buffered: true });
      }),
  );
}

async function timeBlank(browser, origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/blank.html`, { waitUntil: "load" });
  const ms = await firstPaint(page);
  await context.close();
  return ms;
}

async function timeApp(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(stubBridge);
  await page.goto(`${origin}/app/`, { waitUntil: "commit" });
  await page.waitForSelector('[data-screen="sign-in"]');
  const marks = await page.evaluate(() => window.__marks);
  marks.paint = await firstPaint(page);
  await context.close();
  return marks;
}

const server = await serveAssets();
const browser = await launchChromium();
try {
  // One warm-up of each, so the first figures do not carry Chromium's own start-up.
  await timeBlank(browser, server.origin);
  await timeApp(browser, server.origin);
  const blank = [];
  const starting = [];
  const signIn = [];
  for (let i = 0; i < RUNS; i++) {
    blank.push(await timeBlank(browser, server.origin));
    const marks = await timeApp(browser, server.origin);
    starting.push(marks.paint);
    signIn.push(marks["sign-in"]);
  }
  const s = sizes();
  const kb = (n) => `${(n / 1000).toFixed(1)} kB`;
  const ms = (n) => `${n.toFixed(1)} ms`;
  console.log("bundle (Brotli q11, as embedded):");
  for (const r of s.rows) console.log(`  ${r.name.padEnd(44)} ${kb(r.raw).padStart(9)} raw  ${kb(r.br).padStart(9)} br`);
  console.log(`  page + script + style sheet: ${kb(s.code)}   fonts: ${kb(s.fonts)}`);
  console.log(`navigation to screen, ${RUNS} runs each, fresh browser context per run (median / p90):`);
  console.log(`  one-line page, first paint:  ${ms(median(blank))} / ${ms(p90(blank))}`);
  console.log(`  first screen, first paint:  ${ms(median(starting))} / ${ms(p90(starting))}`);
  console.log(`  sign-in card:               ${ms(median(signIn))} / ${ms(p90(signIn))}`);
  console.log(`  ratio first screen / page:  ${(median(starting) / median(blank)).toFixed(2)}`);
  console.log(`  ratio sign-in / page:       ${(median(signIn) / median(blank)).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
