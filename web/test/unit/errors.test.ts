import { describe, expect, it } from "vitest";
import { explainServiceError, explainSignInError, hostOf } from "../../src/lib/errors";
import { ServiceClient, ServiceError, type FetchLike } from "../../src/lib/service-client";

const SERVER = "https://time.example:8443/";

describe("sign-in failures in plain words", () => {
  it.each([
    ["could not read the OAuth authorization-server document", /^Can't reach a Pendulite sign-in service at time\.example:8443\./],
    ["Clerk is not configured on this server", /is not a Pendulite server/],
    ["authorization server returned a non-http(s) endpoint", /is not a Pendulite server/],
    ["authorization failed: access_denied", /^The sign-in was refused/],
    ["authorization state mismatch", /^The sign-in was refused/],
    ["token exchange failed (invalid_grant)", /^The sign-in was refused/],
    ["timed out waiting for the browser", /^The browser did not come back in time/],
    ["could not bind a loopback port: address in use", /could not receive the browser's answer/],
    ["Couldn't connect to server", /^Can't reach time\.example:8443/],
    ["something nobody expected", /^Sign-in did not finish\.$/],
  ])("%s", (text, plain) => {
    const e = explainSignInError(text, SERVER);
    expect(e.message).toMatch(plain);
    expect(e.message).not.toContain("OAuth");
    expect(e.detail).toBe(text);
  });
});

function answering(status: number, body: string): FetchLike {
  return async () => new Response(body, { status });
}

async function failure(fetchImpl: FetchLike, timeoutMs = 30_000): Promise<unknown> {
  const client = new ServiceClient(fetchImpl, timeoutMs);
  client.configure({ serverUrl: SERVER });
  return client.json("/api/timer").then(
    () => expect.unreachable(),
    (e: unknown) => e,
  );
}

describe("service failures in plain words", () => {
  it.each<[string, FetchLike, RegExp]>([
    ["no answer", () => Promise.reject(new TypeError("Load failed")), /^Can't reach the service at time\.example:8443\./],
    ["a 500", answering(500, '{"error":"db down"}'), /has a problem right now \(error 500\)/],
    ["a 404", answering(404, "<html>not here</html>"), /does not answer as a Pendulite server/],
    ["HTML with 200", answering(200, "<html></html>"), /does not answer as a Pendulite server/],
    ["a 401", answering(401, "{}"), /refused this request\. Signing out and in again/],
    ["a 409 with the service's reason", answering(409, '{"error":"a timer is already running"}'), /^The service refused this: a timer is already running\.$/],
  ])("%s", async (_name, fetchImpl, plain) => {
    const e = await failure(fetchImpl);
    const explained = explainServiceError(e, SERVER);
    expect(explained.message).toMatch(plain);
    expect(explained.message).not.toMatch(/\/api\/|Load failed/);
    // The technical text is kept for the Details disclosure.
    expect(explained.detail).toMatch(/^\/api\/timer /);
  });

  it("a time-out says the service did not answer in time", async () => {
    const never: FetchLike = (_url, init) =>
      new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
    const e = await failure(never, 5);
    expect(e).toBeInstanceOf(ServiceError);
    expect(explainServiceError(e, SERVER).message).toBe("The service at time.example:8443 did not answer in time.");
  });

  it("an address that is not one is said as it is, with nothing more to detail", async () => {
    const client = new ServiceClient(answering(200, "{}"));
    client.configure({ serverUrl: "javascript:alert(1)" });
    const e = await client.json("/api/timer").catch((x: unknown) => x);
    expect(explainServiceError(e, "javascript:alert(1)")).toEqual({
      message: 'The server address "javascript:alert(1)" is not an http or https address.',
      detail: null,
    });
  });

  it.each([
    ["https://a.example/", "a.example"],
    ["http://127.0.0.1:8080", "127.0.0.1:8080"],
    ["", "the server"],
    ["not a url", "not a url"],
  ])("the host of %j is %j", (url, host) => {
    expect(hostOf(url)).toBe(host);
  });
});
