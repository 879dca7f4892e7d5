// Measures what the embedded web client costs: the size of its page, script and style sheet as the
// agent embeds them (Brotli, quality 11), and the time from navigation to the first screen in
// headless Chromium (first contentful paint; the moment the sign-in card, or for a signed-in agent
// the home, is in the page; and the start of the frame that draws it), against a page of one line of
// text measured in the same run.
//
//   npm run build && npm run bench            (RUNS=30 npm run bench for more samples)
//   COMPARE=<another build's dist> npm run bench
//
// With COMPARE, the other build is served too and measured in turns with this one, each round
// against the same one-line page, so both sets of figures come from the same minutes of the machine.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { launchChromium } from "../tools/chromium.mjs";
import { DIST, serveAssets } from "../tools/serve-assets.mjs";

const RUNS = Number(process.env.RUNS ?? 20);
const COMPARE = process.env.COMPARE ?? "";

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
    // The page carries the style sheet and the script in itself.
    code: sum((r) => /\.(js|css|html)$/.test(r.name)),
    fonts: sum((r) => /\.woff2$/.test(r.name)),
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];

// Stands in for the agent: answers desktop_state at once with the snapshot given, so the first
// screen is the sign-in card (signed out) or the home (signed in); records when each screen appears.
// The signed-in snapshot names a service address that refuses at once: the home's first view is what
// is timed, not the service's answer.
const stubBridge = (signedIn) => {
  const snapshot = {
    signedIn,
    serverUrl: signedIn ? "http://127.0.0.1:9" : "https://pendulite.example",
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
    for (const name of ["starting", "sign-in", "home"]) {
      if (window.__marks[name] === undefined && document.querySelector(`[data-screen="${name}"]`)) {
        window.__marks[name] = performance.now();
        // The frame that draws it: animation frame callbacks run as that frame begins.
        requestAnimationFrame(() => (window.__marks[`${name} frame`] = performance.now()));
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

async function timeApp(browser, origin, signedIn) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(stubBridge, signedIn);
  // Nothing of Playwright's runs in the page until it has loaded: waiting on a selector would put
  // its script into the page while the client starts, and delay the first frame in the figures.
  await page.goto(`${origin}/app/`, { waitUntil: "load" });
  const screen = signedIn ? "home" : "sign-in";
  await page.waitForFunction((name) => window.__marks[`${name} frame`] !== undefined, screen);
  const marks = await page.evaluate(() => window.__marks);
  marks.paint = await firstPaint(page);
  await context.close();
  return marks;
}

const builds = [{ name: "this build", dist: DIST }];
if (COMPARE !== "") builds.push({ name: COMPARE, dist: COMPARE });
for (const build of builds) {
  build.server = await serveAssets(build.dist);
  build.starting = [];
  build.signIn = [];
  build.signInFrame = [];
  build.home = [];
  build.homeFrame = [];
}
const browser = await launchChromium();
try {
  const blank = [];
  const round = async (build, keep) => {
    const out = await timeApp(browser, build.server.origin, false);
    const home = await timeApp(browser, build.server.origin, true);
    if (!keep) return;
    build.starting.push(out.paint);
    build.signIn.push(out["sign-in"]);
    build.signInFrame.push(out["sign-in frame"]);
    build.home.push(home.home);
    build.homeFrame.push(home["home frame"]);
  };
  // One warm-up of each, so the first figures do not carry Chromium's own start-up.
  await timeBlank(browser, builds[0].server.origin);
  for (const build of builds) await round(build, false);
  for (let i = 0; i < RUNS; i++) {
    blank.push(await timeBlank(browser, builds[0].server.origin));
    // Turn about, so neither build always goes first after the one-line page.
    for (const build of i % 2 === 0 ? builds : [...builds].reverse()) await round(build, true);
  }
  const s = sizes();
  const kb = (n) => `${(n / 1000).toFixed(1)} kB`;
  const ms = (n) => `${n.toFixed(1)} ms`;
  console.log("bundle (Brotli q11, as embedded):");
  for (const r of s.rows) console.log(`  ${r.name.padEnd(44)} ${kb(r.raw).padStart(9)} raw  ${kb(r.br).padStart(9)} br`);
  console.log(`  page + script + style sheet: ${kb(s.code)}   fonts: ${kb(s.fonts)}`);
  console.log(`navigation to screen, ${RUNS} runs each, fresh browser context per run (median / p90):`);
  console.log(`  one-line page, first paint:  ${ms(median(blank))} / ${ms(p90(blank))}`);
  for (const [n, build] of builds.entries()) {
    if (n > 0) console.log(`${build.name}, measured in turns with this build against the same one-line page:`);
    console.log(`  first screen, first paint:  ${ms(median(build.starting))} / ${ms(p90(build.starting))}`);
    console.log(`  sign-in card:               ${ms(median(build.signIn))} / ${ms(p90(build.signIn))}`);
    console.log(`  sign-in card, its frame:    ${ms(median(build.signInFrame))} / ${ms(p90(build.signInFrame))}`);
    console.log(`  signed-in home:             ${ms(median(build.home))} / ${ms(p90(build.home))}`);
    console.log(`  signed-in home, its frame:  ${ms(median(build.homeFrame))} / ${ms(p90(build.homeFrame))}`);
    console.log(`  ratio first screen / page:  ${(median(build.starting) / median(blank)).toFixed(2)}`);
    console.log(`  ratio sign-in / page:       ${(median(build.signIn) / median(blank)).toFixed(2)}`);
    console.log(`  ratio signed-in home / page: ${(median(build.home) / median(blank)).toFixed(2)}`);
  }
} finally {
  await browser.close();
  for (const build of builds) await build.server.close();
}
