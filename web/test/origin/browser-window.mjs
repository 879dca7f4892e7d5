// The browser path of the main window, driven from the agent's side: a test host (a gtest) serves
// the web client from its loopback origin and hands this script the opening address it would give
// the user's browser. Chromium opens it; each step's outcome is one JSON line on standard output,
// and the host answers the page's commands and emits the events this script waits for.
//   node test/origin/browser-window.mjs <opening address>
import { launchChromium } from "../../tools/chromium.mjs";

const say = (step, fields = {}) => process.stdout.write(JSON.stringify({ step, ...fields }) + "\n");
const address = process.argv[2];
const secret = new URL(address).hash.slice(1);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  // Every request the page makes, with its Referer: the secret must be in none of them.
  const requests = [];
  page.on("request", (request) => {
    requests.push({ url: request.url(), referer: request.headers()["referer"] ?? "" });
  });
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} ${response.url()}`);
  });

  await page.goto(address);
  await page.waitForFunction(() => location.pathname === "/app/" && document.readyState === "complete");
  // The web client's own first screen for a signed-out agent.
  await page.waitForSelector('[data-screen="sign-in"]', { timeout: 30_000 });
  say("loaded", await page.evaluate(() => ({
    href: location.href,
    hash: location.hash,
    cookie: document.cookie,
    bridge: ["invoke", "listen", "emit"].every((name) => typeof window.__PENDULITE__?.[name] === "function"),
    heading: document.querySelector("h1")?.textContent ?? "",
  })));

  say("invoke", { value: await page.evaluate(() => window.__PENDULITE__.invoke("desktop_state")) });
  say("rejected", {
    error: await page.evaluate(() => window.__PENDULITE__.invoke("no_such_command").then(() => "resolved", (e) => e)),
  });

  // The host emits "test-ping" when asked; the listener here sees it over the event stream.
  const payload = await page.evaluate(
    () =>
      new Promise((resolve) => {
        window.__PENDULITE__
          .listen("test-ping", (event) => resolve(event.payload))
          .then(() => window.__PENDULITE__.invoke("emit_test_ping"));
      }),
  );
  say("event", { payload });
  await page.evaluate(() => window.__PENDULITE__.emit("page-said", { hello: "agent" }));

  // The secret was used: the same address opens nothing now.
  const second = await browser.newPage();
  await second.goto(address);
  await second.waitForFunction(() => /expired|used already/.test(document.body.textContent ?? ""));
  say("reused", { text: (await second.textContent("body")).trim(), path: await second.evaluate(() => location.pathname) });
  await second.close();

  const leaked = requests.filter((r) => r.url.includes(secret) || r.referer.includes(secret)).map((r) => r.url);
  say("requests", { count: requests.length, leaked, problems });

  // The host looks at its window while the page is open, then says so with an event.
  await page.evaluate(() => window.__PENDULITE__.listen("test-close", () => { window.__testClose = true; }));
  say("waiting");
  await page.waitForFunction(() => window.__testClose === true, null, { timeout: 60_000 });
  await page.close();
  say("done");
} catch (error) {
  say("error", { message: String(error && error.stack ? error.stack : error) });
  process.exitCode = 1;
} finally {
  await browser.close();
}
