import { describe, expect, it } from "vitest";
import { readAgentStatus } from "../../src/desktop/agent-status";

const base = { capturing: true, signedIn: true };

describe("readAgentStatus", () => {
  it("takes the note on capture and the tray host as the agent sends them, and nothing else for them", () => {
    const cases: Array<[string, Record<string, unknown>, string | null, boolean | null]> = [
      ["both sent", { captureNote: "Capture starts fully after your next login.", trayHost: false }, "Capture starts fully after your next login.", false],
      ["null note, a tray", { captureNote: null, trayHost: true }, null, true],
      ["an older agent says neither", {}, null, null],
      ["a blank note is no note", { captureNote: "  ", trayHost: true }, null, true],
      ["wrong types are not believed", { captureNote: 3, trayHost: "no" }, null, null],
    ];
    for (const [what, extra, note, tray] of cases) {
      const status = readAgentStatus({ ...base, ...extra });
      expect(status, what).not.toBeNull();
      expect(status!.captureNote, what).toBe(note);
      expect(status!.trayHost, what).toBe(tray);
    }
  });
});
