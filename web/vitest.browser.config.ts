import { defineConfig } from "vitest/config";

// Browser tests drive one headless Chromium per file against the built assets in dist/; files
// run one after another, since the machines that run them have two cores.
export default defineConfig({
  test: {
    include: ["test/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
