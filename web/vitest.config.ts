import { defineConfig } from "vitest/config";

// Local-time conversions are only tested when local time is not UTC.
process.env.TZ = "Europe/Berlin";

export default defineConfig({
  test: {
    include: ["test/unit/**/*.test.ts"],
    environment: "node",
  },
});
