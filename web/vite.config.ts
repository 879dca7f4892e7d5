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

// The style sheet is small (about 3 kB compressed) and every screen needs it before it can paint, and
// the script waits for it before it runs: in the page itself it costs no request of its own.
function inlineStyleSheet(): Plugin {
  return {
    name: "pendulite-inline-style-sheet",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = Object.values(bundle).find((f) => f.type === "asset" && f.fileName.endsWith("index.html"));
      if (page === undefined || page.type !== "asset") return;
      let html = String(page.source);
      for (const sheet of Object.values(bundle)) {
        if (sheet.type !== "asset" || !sheet.fileName.endsWith(".css")) continue;
        const link = new RegExp(`<link rel="stylesheet"[^>]*href="/${sheet.fileName.replace(/[.]/g, "[.]")}"[^>]*>`);
        if (!link.test(html)) continue;
        // "</" cannot end the element early: style sheets never need it, and one that did is refused.
        const css = String(sheet.source);
        if (css.includes("</")) throw new Error(`${sheet.fileName} cannot go inline: it contains "</"`);
        html = html.replace(link, () => `<style>${css}</style>`);
        delete bundle[sheet.fileName];
      }
      page.source = html;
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
  plugins: [preloadFont(), inlineStyleSheet(), rootIndex()],
});
