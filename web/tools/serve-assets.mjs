// Serves web/dist on loopback the way the agent's shell serves its embedded assets: the asset
// at the path, else the asset at the path + ".html", else "index.html". "/blank.html" is an
// empty page, the baseline that timings are compared against.
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

export const DIST = resolve(import.meta.dirname, "../dist");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".webmanifest": "application/manifest+json",
};

// `folder` may be another build's folder of the same shape, for comparing two builds in one run.
export function serveAssets(folder = DIST) {
  const dist = resolve(folder);
  if (!existsSync(join(dist, "app/index.html"))) {
    return Promise.reject(new Error(`${dist}/app/index.html is missing: run \`npm run build\` in web/ first`));
  }
  const isFile = (p) => p.startsWith(dist) && existsSync(p) && statSync(p).isFile();
  const server = createServer((req, res) => {
    let path;
    try {
      path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path === "/blank.html") {
      res.writeHead(200, { "content-type": TYPES[".html"] }).end("<!doctype html><title>blank</title><p>blank</p>");
      return;
    }
    let file = resolve(dist, `.${path}`);
    if (!isFile(file)) file = isFile(`${file}.html`) ? `${file}.html` : join(dist, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      done({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => {
          server.closeAllConnections();
          return new Promise((closed) => server.close(() => closed()));
        },
      });
    });
  });
}
