// The agent's desktop snapshot as a well-behaved agent sends it, signed out; tests change what they need.
export const signedOutSnapshot = {
  signedIn: false,
  serverUrl: "https://pendulite.example",
  deviceName: "desk-7",
  capturePaused: false,
  privateMode: false,
  captureSupported: true,
  permissions: { accessibility: "granted" },
  signedOutReason: null,
};
