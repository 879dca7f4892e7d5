// What a failure means to the person at the window. The technical text stays available (the
// "Details" disclosure shows it), but the first thing read is what happened and what to do.

import { ServiceError } from "./service-client";

export interface ExplainedError {
  /** One or two sentences in plain language. */
  message: string;
  /** The text as the agent or the client produced it; null when it adds nothing. */
  detail: string | null;
}

/** The host of a server address for a sentence ("pendulite.example:8443"), or the text as given. */
export function hostOf(serverUrl: string | null | undefined): string {
  if (serverUrl === null || serverUrl === undefined || serverUrl.trim() === "") return "the server";
  try {
    return new URL(serverUrl.trim()).host || serverUrl.trim();
  } catch {
    return serverUrl.trim();
  }
}

/** A failed service request, as the home shows it. */
export function explainServiceError(error: unknown, serverUrl: string | null): ExplainedError {
  const detail = error instanceof Error ? error.message : String(error);
  const host = hostOf(serverUrl);
  if (!(error instanceof ServiceError)) {
    return { message: `The answer from ${host} could not be read; it may not be a Pendulite server.`, detail };
  }
  switch (error.kind) {
    case "unreachable":
      return {
        message: `Can't reach the service at ${host}. Check your connection and that the service is running.`,
        detail,
      };
    case "timeout":
      return { message: `The service at ${host} did not answer in time.`, detail };
    case "not-json":
      return { message: `The server at ${host} does not answer as a Pendulite server.`, detail };
    case "address":
      return { message: detail, detail: null };
    case "token":
      return { message: "Pendulite could not get your sign-in from this computer's keyring.", detail };
    case "status":
      break;
  }
  const status = error.status ?? 0;
  if (status === 401 || status === 403) {
    return { message: "The service refused this request. Signing out and in again may help.", detail };
  }
  if (status === 404) {
    return { message: `The server at ${host} does not answer as a Pendulite server.`, detail };
  }
  if (status >= 500) {
    return { message: `The service at ${host} has a problem right now (error ${status}).`, detail };
  }
  const reason = error.serviceText;
  return {
    message:
      reason !== null && reason !== ""
        ? `The service refused this: ${reason}.`
        : `The service refused this request (error ${status}).`,
    detail,
  };
}

// The agent's sign-in failures are its own texts: discovery, the browser's redirect, the token
// exchange, the loopback receiver and the token store. They are matched by their fixed parts.
const SIGN_IN_CASES: { test: RegExp; message: (host: string) => string }[] = [
  {
    test: /could not read the OAuth authorization-server document/i,
    message: (host) =>
      `Can't reach a Pendulite sign-in service at ${host}. Check the server URL, your connection, and that the service is running.`,
  },
  {
    test: /Clerk is not configured|non-http\(s\) endpoint/i,
    message: (host) => `The server at ${host} is not a Pendulite server, or its sign-in is not set up.`,
  },
  {
    test: /^authorization failed|authorization state mismatch|authorization returned no code|token exchange/i,
    message: () => "The sign-in was refused. Try again, and allow Pendulite Desktop when the browser asks.",
  },
  {
    test: /timed out waiting for the browser/i,
    message: () => "The browser did not come back in time. Sign in again when you are ready.",
  },
  {
    test: /could not bind a loopback port|callback request was unreadable/i,
    message: () => "Pendulite could not receive the browser's answer on this computer. Try again.",
  },
  {
    test: /couldn't connect|could not connect|connection refused|could not resolve|resolve host|timed out|network|unreachable/i,
    message: (host) => `Can't reach ${host}. Check the server URL and your connection.`,
  },
  {
    test: /keyring|secret service|token store/i,
    message: () => "Signed in, but the sign-in could not be kept in the keyring. Unlock it and try again.",
  },
];

/** A sign-in failure, as the sign-in card shows it. */
export function explainSignInError(text: string, serverUrl: string): ExplainedError {
  const host = hostOf(serverUrl);
  for (const c of SIGN_IN_CASES) {
    if (c.test.test(text)) return { message: c.message(host), detail: text };
  }
  return { message: "Sign-in did not finish.", detail: text };
}

/** What a cancelled sign-in rejects with; it is the user's own choice, not an error to show. */
export const SIGN_IN_CANCELLED = "sign-in cancelled";
