// What the browser tests run against: the built assets served as the shell serves them, a stub
// of the agent's bridge whose every command the test scripts, and a stub service on loopback.

import { mkdirSync, readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join, resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchChromium } from "../../tools/chromium.mjs";
import { serveAssets } from "../../tools/serve-assets.mjs";
import { signedOutSnapshot } from "../snapshot-fixture";

export const WEB_ROOT = resolve(import.meta.dirname, "../..");
export const SCREENSHOTS = resolve(WEB_ROOT, "test-output/screenshots");

function listen(server: Server): Promise<string> {
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => done(`http://127.0.0.1:${(server.address() as AddressInfo).port}`));
  });
}

function close(server: Server): Promise<void> {
  server.closeAllConnections();
  return new Promise((done) => server.close(() => done()));
}

export interface ServiceRequestRecord {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

type ServiceAnswer = { status?: number; body?: unknown; raw?: string; contentType?: string; delayMs?: number };
type ServiceHandler = (request: ServiceRequestRecord) => ServiceAnswer | Promise<ServiceAnswer>;

/** A stand-in for the service's timer API, with CORS for the page's origin. */
export class StubService {
  origin = "";
  readonly requests: ServiceRequestRecord[] = [];
  readonly routes = new Map<string, ServiceHandler>();
  entry: { id: string; startedAt: string; projectId: string | null } | null = null;
  private server: Server | null = null;

  async start(): Promise<void> {
    this.server = createServer((req, res) => void this.handle(req, res));
    this.origin = await listen(this.server);
  }

  async stop(): Promise<void> {
    if (this.server) await close(this.server);
  }

  reset(): void {
    this.requests.length = 0;
    this.routes.clear();
    this.entry = null;
  }

  route(methodAndPath: string, handler: ServiceHandler): void {
    this.routes.set(methodAndPath, handler);
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    res.setHeader("access-control-allow-origin", "*");
    res.setHeader("access-control-allow-headers", "accept, authorization, content-type, x-device-name");
    res.setHeader("access-control-allow-methods", "GET, POST");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    let body = "";
    for await (const chunk of req) body += chunk;
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const record = { method: req.method ?? "GET", path, headers: req.headers, body };
    this.requests.push(record);
    const handler = this.routes.get(`${record.method} ${path}`) ?? ((r: ServiceRequestRecord) => this.timerApi(r));
    const answer = await handler(record);
    if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
    if (res.destroyed) return;
    res.writeHead(answer.status ?? 200, { "content-type": answer.contentType ?? "application/json" });
    res.end(answer.raw ?? JSON.stringify(answer.body ?? {}));
  }

  private timerApi(r: ServiceRequestRecord): ServiceAnswer {
    switch (`${r.method} ${r.path}`) {
      case "GET /api/timer":
        return { body: { entry: this.entry } };
      case "GET /api/projects":
        return { body: { projects: [{ id: "p1", name: "Website relaunch" }] } };
      case "POST /api/timer/start":
        this.entry = { id: "e-new", startedAt: new Date().toISOString(), projectId: null };
        return { body: {} };
      case "POST /api/timer/stop":
        this.entry = null;
        return { body: {} };
      default:
        return { status: 404, body: { error: "not found" } };
    }
  }
}

export const NEWER_COMMANDS = ["agent_status", "refresh_timer", "cancel_sign_in", "reopen_sign_in_page"];

export interface AgentStatusPayload {
  capturing: boolean;
  capturePaused: boolean;
  privateMode: boolean;
  signedIn: boolean;
  serverUrl: string;
  keyringWaiting: boolean;
  storeError: string | null;
  queuedSpans: number;
  droppedSpans: number;
  pendingSpans: number;
  lastUploadAt: string | null;
  captureNote: string | null;
  trayHost: boolean;
}

export const DEFAULT_STATUS: AgentStatusPayload = {
  capturing: true,
  capturePaused: false,
  privateMode: false,
  signedIn: true,
  serverUrl: "https://pendulite.example",
  keyringWaiting: false,
  storeError: null,
  queuedSpans: 0,
  droppedSpans: 0,
  pendingSpans: 0,
  lastUploadAt: null,
  captureNote: null,
  trayHost: true,
};

/** The running entry as the agent mirrors it: what "timer-changed" and refresh_timer carry. */
export function agentEntry(service: StubService): { id: string; startedAt: string; projectName: string | null } | null {
  const e = service.entry;
  if (e === null) return null;
  return { id: e.id, startedAt: e.startedAt, projectName: e.projectId === "p1" ? "Website relaunch" : null };
}

export type BridgeMode = "full" | "invoke-only" | "listen-only" | "none";
type CommandHandler = (args: Record<string, unknown> | null) => unknown;

export interface Snapshot {
  signedIn: unknown;
  serverUrl: unknown;
  deviceName: unknown;
  capturePaused?: unknown;
  privateMode?: unknown;
  captureSupported: unknown;
  permissions: unknown;
  signedOutReason: unknown;
  storeError?: unknown;
}

/** The agent's side of the bridge, scripted per test: each command answers from a handler. */
export class StubBridge {
  readonly calls: { command: string; args: Record<string, unknown> | null }[] = [];
  readonly handlers = new Map<string, CommandHandler>();
  snapshot: Snapshot;

  constructor(snapshot: Partial<Snapshot> = {}) {
    this.snapshot = { ...signedOutSnapshot, ...snapshot };
    this.handlers.set("desktop_state", () => this.snapshot);
    this.handlers.set("get_access_token", () => "token-1");
    this.handlers.set("refresh_access_token", () => "token-2");
    this.handlers.set("captured_today", () => []);
    // An agent from before the status strip: the commands it does not know are refused.
    for (const command of NEWER_COMMANDS) {
      this.handlers.set(command, () => {
        throw new Error(`unknown command ${command}`);
      });
    }
  }

  /**
   * The agent as it is now: it reports its status and mirrors the service's timer (read from the
   * stub service), and a sign-in can be cancelled or its page opened again.
   */
  withAgentFeatures(service: StubService, status: Partial<AgentStatusPayload> = {}): this {
    this.status = { ...DEFAULT_STATUS, ...status };
    this.on("agent_status", () => this.status);
    this.on("refresh_timer", () => agentEntry(service));
    this.on("cancel_sign_in", () => null);
    this.on("reopen_sign_in_page", () => true);
    return this;
  }

  status: AgentStatusPayload = { ...DEFAULT_STATUS };

  on(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  commands(name?: string): { command: string; args: Record<string, unknown> | null }[] {
    return this.calls.filter((c) => c.command !== "set_window_theme" && (name === undefined || c.command === name));
  }

  async install(page: Page, mode: BridgeMode): Promise<void> {
    await page.exposeFunction("__stubInvoke", async (command: string, args: Record<string, unknown> | null) => {
      this.calls.push({ command, args });
      const handler = this.handlers.get(command);
      try {
        return { ok: true, value: handler ? ((await handler(args)) ?? null) : null };
      } catch (e) {
        return { ok: false, error: e instanceof Error ? e.message : String(e) };
      }
    });
    await page.addInitScript((mode: BridgeMode) => {
      const w = window as unknown as Record<string, unknown>;
      const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
      let next = 1;
      w.__stubEmit = (event: string, payload: unknown) => {
        for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
      };
      w.__stubListeners = () => [...listeners.values()].map((l) => l.event).sort();
      if (mode === "none") return;
      const bridge: Record<string, unknown> = {
        emit: () => Promise.resolve(),
      };
      if (mode !== "listen-only") {
        bridge.invoke = (command: string, args: unknown) =>
          (w.__stubInvoke as (c: string, a: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>)(
            command,
            args ?? null,
          ).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
      }
      if (mode !== "invoke-only") {
        bridge.listen = (event: string, handler: (e: unknown) => void) => {
          const id = next++;
          listeners.set(id, { event, handler });
          return Promise.resolve(() => listeners.delete(id));
        };
      }
      w.__PENDULITE__ = bridge;
    }, mode);
  }

  async emit(page: Page, event: string, payload: unknown): Promise<void> {
    await page.evaluate(([e, p]) => (window as unknown as { __stubEmit: (e: unknown, p: unknown) => void }).__stubEmit(e, p), [
      event,
      payload,
    ] as const);
  }

  listeners(page: Page): Promise<string[]> {
    return page.evaluate(() => (window as unknown as { __stubListeners: () => string[] }).__stubListeners());
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** One browser per test file; one fresh context (storage, clock) per test. */
export class BrowserFixture {
  browser: Browser | null = null;
  assets: { origin: string; close: () => Promise<void> } | null = null;
  readonly service = new StubService();
  private contexts: BrowserContext[] = [];

  async setUp(): Promise<void> {
    this.assets = await serveAssets();
    await this.service.start();
    this.browser = await launchChromium();
  }

  async tearDown(): Promise<void> {
    await this.browser?.close();
    await this.assets?.close();
    await this.service.stop();
  }

  async closeContexts(): Promise<void> {
    for (const context of this.contexts.splice(0)) await context.close();
    this.service.reset();
  }

  async open(
    bridge: StubBridge | null,
    options: {
      mode?: BridgeMode;
      theme?: string;
      viewport?: { width: number; height: number };
      path?: string;
      /** The page's clock starts here (and runs on) instead of at the real time. */
      clock?: Date;
    } = {},
  ): Promise<Page> {
    const context = await this.browser!.newContext({
      viewport: options.viewport ?? { width: 1100, height: 800 },
      timezoneId: "Europe/Berlin",
      colorScheme: "light",
      reducedMotion: "reduce",
    });
    this.contexts.push(context);
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    if (options.theme !== undefined) {
      await page.addInitScript((theme) => window.localStorage.setItem("pendulite.theme", theme), options.theme);
    }
    if (options.clock !== undefined) await page.clock.install({ time: options.clock });
    if (bridge) await bridge.install(page, options.mode ?? "full");
    else await new StubBridge().install(page, "none");
    await page.goto(`${this.assets!.origin}${options.path ?? "/app/"}`);
    return page;
  }
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

const AXE_SOURCE = readFileSync(resolve(WEB_ROOT, "node_modules/axe-core/axe.min.js"), "utf8");

/** The serious and critical accessibility violations axe-core finds on the page as it is. */
export async function axeViolations(page: Page): Promise<string[]> {
  await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: { id: string; impact: string; nodes: { target: unknown }[] }[] }> } }).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => JSON.stringify(n.target)).join(", ")}`);
  });
  return violations;
}

/** axeViolations in the light theme, then in the dark one; the page is left in light. */
export async function axeViolationsInBothThemes(page: Page): Promise<string[]> {
  const light = await axeViolations(page);
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
  const dark = await axeViolations(page);
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
  return [...light.map((v) => `light ${v}`), ...dark.map((v) => `dark ${v}`)];
}

/** A failure shown in plain words, with the technical text behind its "Details" disclosure. */
export async function expectExplainedError(page: Page, plain: string | RegExp, detail: string | RegExp): Promise<void> {
  const alert = page.getByRole("alert").filter({ hasText: plain });
  await alert.waitFor();
  await alert.locator("summary", { hasText: "Details" }).click();
  await alert.locator("code").filter({ hasText: detail }).waitFor();
}
