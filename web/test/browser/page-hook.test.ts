// The agent's crash-reporting page hook (desktop/src/crash/page_hook.js, the file the agent embeds)
// in real Chromium: it reports a page's uncaught errors and rejections through the bridge, at most
// 20 per page, and a new page starts counting again.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "../../tools/chromium.mjs";
import { WEB_ROOT } from "./harness";

const HOOK = readFileSync(resolve(WEB_ROOT, "../desktop/src/crash/page_hook.js"), "utf8");
const ORIGIN = "http://hook.test";

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

type Report = { kind: string; message: string; properties: Record<string, string> };

// A page with a stub bridge that records every call, then the hook as the agent injects it.
async function openPage(): Promise<Page> {
  const page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>hook</title><p>page</p>" }),
  );
  await page.addInitScript(() => {
    const calls: unknown[] = [];
    const seen = { errors: 0 };
    Object.assign(window, { __calls: calls, __seen: seen });
    Object.assign(window, {
      __PENDULITE__: {
        invoke: (command: string, args: unknown) => {
          calls.push({ command, args });
          return Promise.resolve(null);
        },
      },
    });
  });
  await page.addInitScript(`(${HOOK})(${JSON.stringify({ database: "team-db", application: "Pendulite", version: "0.2.6" })});`);
  // Counts what reached the window after the hook, so the test knows every error has been handled.
  await page.addInitScript(() => {
    const seen = (window as unknown as { __seen: { errors: number } }).__seen;
    window.addEventListener("error", () => (seen.errors += 1));
    window.addEventListener("unhandledrejection", () => (seen.errors += 1));
  });
  await page.goto(`${ORIGIN}/app/`);
  return page;
}

// Throws `count` uncaught errors (or unhandled rejections) and waits until the window has seen them all.
async function throwErrors(page: Page, count: number, kind: "error" | "rejection" = "error"): Promise<Report[]> {
  const before = await page.evaluate(() => (window as unknown as { __seen: { errors: number } }).__seen.errors);
  await page.evaluate(
    ([n, k]) => {
      for (let i = 1; i <= n; i += 1) {
        const error = Object.assign(new Error(`${k} ${i}`), { number: String(i) });
        if (k === "rejection") void Promise.reject(error);
        else
          setTimeout(() => {
            throw error;
          });
      }
    },
    [count, kind] as const,
  );
  await page.waitForFunction(
    (n) => (window as unknown as { __seen: { errors: number } }).__seen.errors >= n,
    before + count,
  );
  const calls = await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls);
  return (calls as { command: string; args: { report: Report } }[]).map((call) => {
    expect(call.command).toBe("report_page_error");
    return call.args.report;
  });
}

describe("the crash-reporting page hook", () => {
  it("reports the first 20 errors of a page and then stops, until the next page", async () => {
    const page = await openPage();
    expect(await page.evaluate(() => (window as unknown as { __BUGSPLAT__: { maxReports: number } }).__BUGSPLAT__.maxReports)).toBe(20);

    await throwErrors(page, 3, "rejection");
    const reports = await throwErrors(page, 22);
    expect(reports).toHaveLength(20);
    expect(reports.slice(0, 3).map((r) => [r.kind, r.properties.message])).toEqual([
      ["unhandledrejection", "rejection 1"],
      ["unhandledrejection", "rejection 2"],
      ["unhandledrejection", "rejection 3"],
    ]);
    expect(reports.slice(3).map((r) => [r.kind, r.properties.message])).toEqual(
      Array.from({ length: 17 }, (_, i) => ["error", `error ${i + 1}`]),
    );

    await page.reload();
    const afterReload = await throwErrors(page, 1);
    expect(afterReload.map((r) => r.properties.message)).toEqual(["error 1"]);
    await page.close();
  });
});
