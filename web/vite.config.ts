import { copyFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

const root = import.meta.dirname;

// The shell answers any path it has no asset for with "index.html"; the same application page
// at the root lets those paths, and the root itself, load the client.
function rootIndex(): Plugin {
  return {
    name: "pendulite-root-index",
    apply: "build",
    closeBundle() {
      copyFileSync(resolve(root, "dist/app/index.html"), resolve(root, "dist/index.html"));
    },
  };
}

export default defineConfig({
  root,
  base: "/",
  publicDir: "public",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "app/assets",
    // Fonts are files of their own, never inlined into the style sheet.
    assetsInlineLimit: 0,
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: { input: resolve(root, "app/index.html") },
  },
  plugins: [rootIndex()],
});
