// The agent's script interface as the main window publishes it. The desktop mode needs both
// invoke and listen; a window that offers only one of them gets the ordinary web client.

export type Unlisten = () => void;
export interface BridgeEvent {
  event?: string;
  payload: unknown;
}

export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

export const BRIDGE_GLOBAL = "__PENDULITE__";

export function findBridge(target: object = window): Bridge | null {
  try {
    const candidate = (target as Record<string, unknown>)[BRIDGE_GLOBAL];
    if (candidate === null || typeof candidate !== "object") return null;
    const { invoke, listen } = candidate as Record<string, unknown>;
    if (typeof invoke !== "function" || typeof listen !== "function") return null;
    return {
      invoke: (command, args) => Promise.resolve().then(() => invoke.call(candidate, command, args ?? {})),
      listen: (event, handler) => Promise.resolve().then(() => listen.call(candidate, event, handler)),
    } as Bridge;
  } catch {
    return null;
  }
}
