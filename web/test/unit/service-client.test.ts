import { describe, expect, it, vi } from "vitest";
import {
  answerErrorText,
  joinUrl,
  ServiceClient,
  serviceOrigin,
  type FetchLike,
  type ServiceClientConfig,
} from "../../src/lib/service-client";

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

/** A service that answers from a script and records what it was sent. */
function scriptedService(answer: (sent: Sent, index: number) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const fetchImpl: FetchLike = async (url, init) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const request = { url, method: init.method ?? "GET", headers, body: init.body as string | undefined };
    sent.push(request);
    return answer(request, sent.length - 1);
  };
  return { sent, fetchImpl };
}

const json = (status: number, body: unknown) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

function bearer(sent: Sent): string | undefined {
  return sent.headers.authorization?.replace(/^Bearer /, "");
}

function signedIn(overrides: Partial<ServiceClientConfig> = {}) {
  const calls = { refresh: [] as string[], reject: [] as string[] };
  const config: ServiceClientConfig = {
    serverUrl: "https://pendulite.example",
    defaultHeaders: { "x-device-name": "desk-7" },
    tokenProvider: async () => "t1",
    unauthorized: {
      refresh: async (rejected) => {
        calls.refresh.push(rejected);
        return "t2";
      },
      reject: async (token) => {
        calls.reject.push(token);
      },
    },
    ...overrides,
  };
  return { config, calls };
}

describe("joining paths to the server address", () => {
  it.each([
    ["https://pendulite.example", "/api/timer", "https://pendulite.example/api/timer"],
    ["https://pendulite.example///", "/api/timer", "https://pendulite.example/api/timer"],
    ["https://pendulite.example/base/", "api/timer", "https://pendulite.example/base/api/timer"],
    ["https://pendulite.example", "//api/timer", "https://pendulite.example/api/timer"],
  ])("%s + %s", (server, path, url) => {
    expect(joinUrl(serviceOrigin(server), path)).toBe(url);
  });

  it("sends requests to a server URL with several trailing slashes with exactly one between", async () => {
    const service = scriptedService(() => json(200, {}));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({ serverUrl: "http://127.0.0.1:8400////" });
    await client.json("/api/timer");
    expect(service.sent[0]!.url).toBe("http://127.0.0.1:8400/api/timer");
  });

  it.each([["not a url"], ["pendulite.example"], ["javascript:alert(1)"], ["file:///etc/passwd"], [""]])(
    "sends nothing, and no token, to the server address %j",
    async (serverUrl) => {
      const service = scriptedService(() => json(200, {}));
      const tokenProvider = vi.fn(async () => "secret");
      const client = new ServiceClient(service.fetchImpl);
      client.configure({ serverUrl, tokenProvider });
      await expect(client.json("/api/timer")).rejects.toThrow(/server address/);
      expect(service.sent).toHaveLength(0);
      expect(tokenProvider).not.toHaveBeenCalled();
    },
  );
});

describe("headers", () => {
  it("adds accept, the token and the default headers; a body gets a JSON content type", async () => {
    const service = scriptedService(() => json(200, {}));
    const client = new ServiceClient(service.fetchImpl);
    client.configure(signedIn().config);
    await client.json("/api/timer/start", { method: "POST", body: "{}" });
    expect(service.sent[0]).toEqual({
      url: "https://pendulite.example/api/timer/start",
      method: "POST",
      headers: {
        accept: "application/json",
        authorization: "Bearer t1",
        "x-device-name": "desk-7",
        "content-type": "application/json",
      },
      body: "{}",
    });
  });

  it("keeps what the caller set and sends no token or content type when there is none", async () => {
    const service = scriptedService(() => json(200, {}));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({
      serverUrl: "https://pendulite.example",
      defaultHeaders: { "x-device-name": "desk-7" },
      tokenProvider: async () => null,
    });
    await client.send("/api/timer", { headers: { Accept: "text/csv", "X-Device-Name": "mine" } });
    expect(service.sent[0]!.headers).toEqual({ accept: "text/csv", "x-device-name": "mine" });
  });

  it("fails with the token provider's error text and sends nothing", async () => {
    const service = scriptedService(() => json(200, {}));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({ serverUrl: "https://pendulite.example", tokenProvider: () => Promise.reject("token store locked") });
    await expect(client.json("/api/timer")).rejects.toThrow("token store locked");
    expect(service.sent).toHaveLength(0);
  });
});

describe("a refused token", () => {
  it("is renewed once and the request repeated with the renewed token", async () => {
    const service = scriptedService((sent) => (bearer(sent) === "t1" ? json(401, {}) : json(200, { entry: null })));
    const { config, calls } = signedIn();
    const client = new ServiceClient(service.fetchImpl);
    client.configure(config);
    await expect(client.json("/api/timer")).resolves.toEqual({ entry: null });
    expect(service.sent.map(bearer)).toEqual(["t1", "t2"]);
    expect(calls).toEqual({ refresh: ["t1"], reject: [] });
  });

  it("is renewed by one shared call when concurrent requests fail with it", async () => {
    let renew: (token: string) => void = () => {};
    const refresh = vi.fn(() => new Promise<string>((resolve) => (renew = resolve)));
    const service = scriptedService((sent) => (bearer(sent) === "t1" ? json(401, {}) : json(200, { ok: true })));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({ ...signedIn().config, unauthorized: { refresh, reject: async () => {} } });
    const both = Promise.all([client.json("/api/timer"), client.json("/api/projects")]);
    await vi.waitFor(() => expect(service.sent).toHaveLength(2));
    await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    renew("t2");
    await expect(both).resolves.toEqual([{ ok: true }, { ok: true }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(service.sent.map(bearer).sort()).toEqual(["t1", "t1", "t2", "t2"]);

    // Settled renewals leave the table: the next refusal of the same token asks again.
    renew = () => {};
    refresh.mockImplementation(async () => "t2");
    await client.json("/api/timer");
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("keeps the 401 when the renewal fails or gives nothing, and sends no second request", async () => {
    for (const refresh of [() => Promise.reject(new Error("refresh refused")), async () => null]) {
      const service = scriptedService(() => json(401, { error: "expired" }));
      const reject = vi.fn(async () => {});
      const client = new ServiceClient(service.fetchImpl);
      client.configure({ ...signedIn().config, unauthorized: { refresh, reject } });
      await expect(client.json("/api/timer")).rejects.toThrow("/api/timer answered 401 expired");
      expect(service.sent).toHaveLength(1);
      expect(reject).not.toHaveBeenCalled();
    }
  });

  it("is rejected when the renewed token is refused too, and the 401 stands", async () => {
    const service = scriptedService(() => json(401, { error: "nope", requestId: "r-9" }));
    const { config, calls } = signedIn();
    const client = new ServiceClient(service.fetchImpl);
    client.configure({
      ...config,
      unauthorized: {
        refresh: config.unauthorized!.refresh,
        reject: async (token) => {
          calls.reject.push(token);
          throw new Error("ignored");
        },
      },
    });
    const answer = await client.send("/api/timer");
    expect(answer.status).toBe(401);
    expect(service.sent.map(bearer)).toEqual(["t1", "t2"]);
    expect(calls).toEqual({ refresh: ["t1"], reject: ["t2"] });
  });

  it("is not renewed without a handler, without a token, or for a 403", async () => {
    const cases: [string, Partial<ServiceClientConfig>, number][] = [
      ["no handler", { unauthorized: null }, 401],
      ["no token", { tokenProvider: async () => null }, 401],
      ["forbidden", {}, 403],
    ];
    for (const [name, overrides, status] of cases) {
      const service = scriptedService(() => json(status, {}));
      const { config, calls } = signedIn(overrides);
      const client = new ServiceClient(service.fetchImpl);
      client.configure(config);
      expect((await client.send("/api/timer")).status, name).toBe(status);
      expect(service.sent, name).toHaveLength(1);
      expect(calls.refresh, name).toEqual([]);
    }
  });
});

describe("error texts", () => {
  it.each([
    [500, { error: "database down", requestId: "abc-1" }, "/api/timer answered 500 database down (request id abc-1)"],
    [404, { error: "no such entry" }, "/api/timer answered 404 no such entry"],
    [409, { requestId: "r2" }, "/api/timer answered 409 (request id r2)"],
    [502, "<html><body><h1>Bad gateway</h1></body></html>", "/api/timer answered 502"],
    [400, { error: 17, requestId: ["x"] }, "/api/timer answered 400"],
    [503, "", "/api/timer answered 503"],
  ])("%i %j", async (status, body, text) => {
    expect(answerErrorText("/api/timer", status, typeof body === "string" ? body : JSON.stringify(body))).toBe(text);
    const service = scriptedService(() => json(status, body));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({ serverUrl: "https://pendulite.example" });
    await expect(client.json("/api/timer")).rejects.toThrow(text);
  });

  it("says so when a 2xx answer is HTML instead of JSON", async () => {
    const service = scriptedService(() => json(200, "<!doctype html><p>Welcome</p>"));
    const client = new ServiceClient(service.fetchImpl);
    client.configure({ serverUrl: "https://pendulite.example" });
    await expect(client.json("/api/timer")).rejects.toThrow("/api/timer answered 200 with something that is not JSON");
  });

  it("names the path when the service cannot be reached or does not answer in time", async () => {
    const unreachable = new ServiceClient(() => Promise.reject(new TypeError("Failed to fetch")));
    unreachable.configure({ serverUrl: "https://pendulite.example" });
    await expect(unreachable.json("/api/timer")).rejects.toThrow("/api/timer could not reach the service (Failed to fetch)");

    vi.useFakeTimers();
    try {
      const never: FetchLike = (_url, init) =>
        new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
      const slow = new ServiceClient(never, 30_000);
      slow.configure({ serverUrl: "https://pendulite.example" });
      const pending = expect(slow.json("/api/timer")).rejects.toThrow("/api/timer got no answer within 30 seconds");
      await vi.advanceTimersByTimeAsync(30_000);
      await pending;
    } finally {
      vi.useRealTimers();
    }
  });
});
