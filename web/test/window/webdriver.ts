// A small WebDriver client for Debian's WebKitWebDriver, which starts the window (through the
// test host) itself. Only what the window's gallery needs: scripts, the window's size, pictures.

import { spawn, type ChildProcess } from "node:child_process";
import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { grab } from "./xwd";

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => done(port));
    });
  });
}

export async function waitFor<T>(what: string, probe: () => Promise<T | null | undefined | false>, timeoutMs = 120_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {
      // Not ready yet: the driver or the page is still starting.
    }
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class WindowDriver {
  private driver: ChildProcess | null = null;
  private base = "";
  private session = "";

  /** Starts WebKitWebDriver and, through it, the host with the window executable as its argument. */
  async start(host: string, windowExecutable: string): Promise<void> {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    this.driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, PENDULITE_WINDOW_AUTOMATION: "1" },
      stdio: "ignore",
    });
    await waitFor("WebKitWebDriver", async () => (await fetch(`${this.base}/status`)).ok, 60_000);
    const created = (await this.call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: host, args: [windowExecutable] } } },
    })) as { sessionId: string };
    this.session = `/session/${created.sessionId}`;
  }

  async stop(): Promise<void> {
    if (this.session !== "") await this.call("DELETE", this.session).catch(() => undefined);
    this.driver?.kill("SIGTERM");
  }

  async call(method: string, path: string, body?: unknown): Promise<unknown> {
    const answer = await fetch(`${this.base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const parsed = (await answer.json()) as { value: unknown };
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${JSON.stringify(parsed.value)}`);
    return parsed.value;
  }

  /** Clicks, as the user would, the first element matching the selector whose text holds `text`. */
  async click(selector: string, text: string): Promise<void> {
    const element = (await this.script(
      "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) ?? null",
      [selector, text],
    )) as Record<string, string> | null;
    if (element === null) throw new Error(`no ${selector} with "${text}" to click`);
    await this.call("POST", `${this.session}/element/${Object.values(element)[0]}/click`, {});
  }

  /**
   * Resolves once an element matching the selector (and holding `text`, when given) is in the page:
   * the page itself watches for it, so nothing polls.
   */
  async present(selector: string, text: string | null, timeoutMs = 120_000): Promise<boolean> {
    return (await this.call("POST", `${this.session}/timeouts`, { script: timeoutMs }).then(() =>
      this.call("POST", `${this.session}/execute/async`, {
        script: `const [selector, text, done] = arguments;
          const found = () => [...document.querySelectorAll(selector)].some((e) => text === null || e.textContent.includes(text));
          if (found()) return done(true);
          const watch = new MutationObserver(() => { if (found()) { watch.disconnect(); done(true); } });
          watch.observe(document, { childList: true, subtree: true, characterData: true });`,
        args: [selector, text],
      }),
    )) as boolean;
  }

  script<T = unknown>(body: string, args: unknown[] = []): Promise<T> {
    return this.call("POST", `${this.session}/execute/sync`, { script: body, args }) as Promise<T>;
  }

  /** Resolves once the page has drawn two frames since the call, so a picture shows the latest layout. */
  async painted(): Promise<void> {
    await this.call("POST", `${this.session}/execute/async`, {
      script: "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      args: [],
    });
  }

  async setSize(width: number, height: number): Promise<void> {
    await this.call("POST", `${this.session}/window/rect`, { width, height });
  }

  /**
   * The window's page as the display shows it. WebKitWebDriver's own screenshot fails for this
   * window (and takes the session down with it), so the picture comes from the X display.
   */
  async screenshot(): Promise<Buffer> {
    const rect = (await this.call("GET", `${this.session}/window/rect`)) as { x: number; y: number; width: number; height: number };
    return grab(rect);
  }
}
