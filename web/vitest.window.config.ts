import { defineConfig } from "vitest/config";

// The gallery from the real WebKitGTK window (npm run screenshots:window); see test/window/.
export default defineConfig({
  test: {
    include: ["test/window/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
