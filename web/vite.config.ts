import { copyFileSync } from "node:fs";
import { resolve } from "node:path";
import type { OutputBundle } from "rolldown";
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

// A plugin that rewrites the built page, after the bundle is complete, with what `edit` makes of it.
function pageEdit(name: string, edit: (html: string, bundle: OutputBundle) => string): Plugin {
  return {
    name,
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = Object.values(bundle).find((f) => f.type === "asset" && f.fileName.endsWith("index.html"));
      if (page === undefined || page.type !== "asset") return;
      page.source = edit(String(page.source), bundle);
    },
  };
}

// The style sheet is small (about 3 kB compressed) and every screen needs it before it can paint, and
// the script waits for it before it runs: in the page itself it costs no request of its own.
function inlineStyleSheet(): Plugin {
  return pageEdit("pendulite-inline-style-sheet", (page, bundle) => {
    let html = page;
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
    return html;
  });
}

// The script is the rest of what the first screen waits for: as a file of its own it is a second
// request, asked for only once the page has been read that far, and then compiled on its own. In the
// page, at the end of the body, it is read with the page and runs once the first screen is in place.
// The agent's browser window allows it by its hash, so the page's policy stays free of inline script
// from anywhere else.
function inlineScript(): Plugin {
  return pageEdit("pendulite-inline-script", (page, bundle) => {
    let html = page;
    for (const chunk of Object.values(bundle)) {
      if (chunk.type !== "chunk" || !chunk.isEntry) continue;
      const tag = new RegExp(`<script type="module"[^>]*src="/${chunk.fileName.replace(/[.]/g, "[.]")}"[^>]*></script>\\s*`);
      if (!tag.test(html)) continue;
      // A chunk that imports others would resolve them against the page's address, not its own.
      if (chunk.imports.length > 0 || chunk.dynamicImports.length > 0) {
        throw new Error(`${chunk.fileName} cannot go inline: it imports other chunks`);
      }
      // Either would end or change the element early; the minifier never writes them, and a script
      // that did is refused rather than mangled.
      if (/<\/script|<!--/i.test(chunk.code)) {
        throw new Error(`${chunk.fileName} cannot go inline: it contains "</script" or "<!--"`);
      }
      if (!html.includes("</body>")) throw new Error("the page has no </body> to put the script before");
      html = html.replace(tag, "").replace("</body>", () => `<script type="module">${chunk.code}</script>\n  </body>`);
      delete bundle[chunk.fileName];
    }
    return html;
  });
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
  plugins: [preloadFont(), inlineStyleSheet(), inlineScript(), rootIndex()],
});
