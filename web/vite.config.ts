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

// The font is only discovered once the style sheet has been applied, and text waits for it: a
// preload fetches it alongside the style sheet and the script.
function preloadFont(): Plugin {
  return {
    name: "pendulite-preload-font",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const fonts = Object.values(ctx.bundle ?? {}).filter((f) => f.fileName.endsWith(".woff2"));
        return fonts.map((f) => ({
          tag: "link",
          attrs: { rel: "preload", href: `/${f.fileName}`, as: "font", type: "font/woff2", crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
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
  plugins: [preloadFont(), rootIndex()],
});
