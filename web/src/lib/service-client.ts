// The one way the web client calls the service's JSON API: joins paths to the server address,
// adds the default headers and the access token, renews a refused token once, and turns every
// failure into a text a person can read.

export interface UnauthorizedHandler {
  /** A renewed access token for the one that was refused, or null when none can be had. */
  refresh(rejected: string): Promise<string | null>;
  /** Tells the token's owner that even the renewed token was refused. */
  reject(accessToken: string): Promise<unknown>;
}

export interface ServiceClientConfig {
  /** The server address; null for the page's own origin (the ordinary web client). */
  serverUrl: string | null;
  defaultHeaders?: Record<string, string>;
  tokenProvider?: (() => Promise<string | null>) | null;
  unauthorized?: UnauthorizedHandler | null;
}

export interface ServiceRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

export interface ServiceResponse {
  status: number;
  body: string;
}

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

/** The time a request may take before the client gives up on it and says so. */
export const REQUEST_TIMEOUT_MS = 30_000;

/** How a request failed: what the person at the window is told depends on it. */
export type ServiceErrorKind = "unreachable" | "timeout" | "status" | "not-json" | "address" | "token";

export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number | null = null,
    readonly kind: ServiceErrorKind = status === null ? "unreachable" : "status",
    /** The answer's own "error" text, when it carried one. */
    readonly serviceText: string | null = null,
  ) {
    super(message);
    this.name = "ServiceError";
  }
}

/** The server address with every trailing "/" removed. */
export function serviceOrigin(serverUrl: string): string {
  return serverUrl.replace(/\/+$/, "");
}

/** The origin and the path joined by exactly one "/". */
export function joinUrl(origin: string, path: string): string {
  return `${origin}/${path.replace(/^\/+/, "")}`;
}

/** "<path> answered <status>[ <error>][ (request id <id>)]" for an answer that is not 2xx. */
export function answerErrorText(path: string, status: number, body: string): string {
  let error: string | undefined;
  let requestId: string | undefined;
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
      const record = parsed as Record<string, unknown>;
      if (typeof record.error === "string") error = record.error;
      if (typeof record.requestId === "string") requestId = record.requestId;
    }
  } catch {
    // An answer that is not JSON (an HTML error page of a proxy, say) carries no error text.
  }
  let text = error === undefined ? `${path} answered ${status}` : `${path} answered ${status} ${error}`;
  if (requestId !== undefined) text += ` (request id ${requestId})`;
  return text;
}

/** The answer's "error" string, or null. */
export function answerServiceText(body: string): string | null {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
      const error = (parsed as Record<string, unknown>).error;
      if (typeof error === "string") return error;
    }
  } catch {
    // Not JSON: no text of the service's own.
  }
  return null;
}

/**
 * Checks that a server address can carry requests. An address that is not an absolute http(s)
 * URL would be resolved against the page's own origin by fetch, sending the access token there.
 */
export function checkServerUrl(origin: string): string | null {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return `The server address "${origin}" is not a web address.`;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    return `The server address "${origin}" is not an http or https address.`;
  }
  return null;
}

export class ServiceClient {
  private config: ServiceClientConfig = { serverUrl: null };
  // Requests that failed with the same token share one renewal; the entry goes when it settles.
  private readonly refreshes = new Map<string, Promise<string | null>>();

  constructor(
    private readonly fetchImpl: FetchLike = (url, init) => fetch(url, init),
    private readonly timeoutMs: number = REQUEST_TIMEOUT_MS,
  ) {}

  configure(config: ServiceClientConfig): void {
    this.config = { ...config };
  }

  get serverUrl(): string | null {
    return this.config.serverUrl;
  }

  /** Sends a request and returns the answer whatever its status; rejects only without an answer. */
  async send(path: string, request: ServiceRequest = {}): Promise<ServiceResponse> {
    const config = this.config;
    let url = path;
    if (config.serverUrl !== null) {
      const origin = serviceOrigin(config.serverUrl);
      const problem = checkServerUrl(origin);
      if (problem !== null) throw new ServiceError(problem, null, "address");
      url = joinUrl(origin, path);
    }

    let token: string | null = null;
    if (config.tokenProvider) {
      try {
        token = await config.tokenProvider();
      } catch (e) {
        throw new ServiceError(errorMessage(e), null, "token");
      }
      if (typeof token !== "string" || token === "") token = null;
    }

    const first = await this.once(url, path, request, token, config);
    if (first.status !== 401 || token === null || !config.unauthorized) return first;

    const renewed = await this.sharedRefresh(token, config.unauthorized);
    if (renewed === null) return first;

    const second = await this.once(url, path, request, renewed, config);
    if (second.status === 401) {
      try {
        await config.unauthorized.reject(renewed);
      } catch {
        // The refusal stands either way; what the owner does with it is its own affair.
      }
    }
    return second;
  }

  /** Sends a request and decodes a 2xx JSON answer; any other answer becomes a ServiceError. */
  async json(path: string, request: ServiceRequest = {}): Promise<unknown> {
    const answer = await this.send(path, request);
    if (answer.status < 200 || answer.status > 299) {
      throw new ServiceError(
        answerErrorText(path, answer.status, answer.body),
        answer.status,
        "status",
        answerServiceText(answer.body),
      );
    }
    if (answer.body.trim() === "") return null;
    try {
      return JSON.parse(answer.body) as unknown;
    } catch {
      throw new ServiceError(`${path} answered ${answer.status} with something that is not JSON`, answer.status, "not-json");
    }
  }

  private sharedRefresh(token: string, handler: UnauthorizedHandler): Promise<string | null> {
    const pending = this.refreshes.get(token);
    if (pending) return pending;
    const refresh = Promise.resolve()
      .then(() => handler.refresh(token))
      .then(
        (renewed) => (typeof renewed === "string" && renewed !== "" ? renewed : null),
        () => null,
      )
      .finally(() => this.refreshes.delete(token));
    this.refreshes.set(token, refresh);
    return refresh;
  }

  private async once(
    url: string,
    path: string,
    request: ServiceRequest,
    token: string | null,
    config: ServiceClientConfig,
  ): Promise<ServiceResponse> {
    const headers = new Headers(request.headers ?? {});
    if (!headers.has("accept")) headers.set("accept", "application/json");
    if (token !== null) headers.set("authorization", `Bearer ${token}`);
    for (const [name, value] of Object.entries(config.defaultHeaders ?? {})) {
      if (!headers.has(name)) headers.set(name, value);
    }
    if (request.body !== undefined && !headers.has("content-type")) {
      headers.set("content-type", "application/json");
    }

    const abort = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      abort.abort();
    }, this.timeoutMs);
    try {
      const init: RequestInit = { method: request.method ?? "GET", headers, signal: abort.signal };
      if (request.body !== undefined) init.body = request.body;
      const response = await this.fetchImpl(url, init);
      const body = await response.text();
      return { status: response.status, body };
    } catch (e) {
      if (timedOut) {
        throw new ServiceError(`${path} got no answer within ${Math.round(this.timeoutMs / 1000)} seconds`, null, "timeout");
      }
      throw new ServiceError(`${path} could not reach the service (${errorMessage(e)})`);
    } finally {
      clearTimeout(timer);
    }
  }
}

/** A failure as the text to show: the error's message, or the rejected value as a string. */
export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  if (e !== null && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}
