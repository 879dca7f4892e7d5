import { defineConfig } from "vitest/config";

// The gallery of every screen (npm run screenshots): one Chromium, the built dist/, the same stub
// bridge and service as the browser tests; the pictures land in test-output/gallery/.
export default defineConfig({
  test: {
    include: ["test/gallery/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
