import { useState } from "preact/hooks";
import { Home } from "./home/Home";
import { TimerStore } from "./home/timer";
import { ServiceClient } from "./lib/service-client";

/** The web client as an ordinary browser shows it: the service's own pages on its own origin. */
export function OrdinaryApp() {
  const [timer] = useState(() => {
    const client = new ServiceClient();
    client.configure({ serverUrl: null });
    return new TimerStore(client);
  });
  return <Home timer={timer} accountKey="" />;
}
