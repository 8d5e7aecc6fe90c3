// pdf.js's image decoders (WebAssembly, with script fallbacks for engines without it) are loaded by
// pdf.js itself at run time from "/pdfjs/". This plugin ships exactly the files of the installed
// pdf.js there, in the build and from the dev server.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

export const PDFJS_DECODERS = [
  "jbig2.wasm",
  "openjpeg.wasm",
  "qcms_bg.wasm",
  "jbig2_nowasm_fallback.js",
  "openjpeg_nowasm_fallback.js",
];

export function pdfjsAssets(root: string): Plugin {
  const file = (name: string) => join(root, "node_modules", "pdfjs-dist", "wasm", name);
  return {
    name: "quillet-pdfjs-assets",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.startsWith("/pdfjs/") ? req.url.slice("/pdfjs/".length).split("?")[0] : "";
        if (!PDFJS_DECODERS.includes(name)) return next();
        res.setHeader("Content-Type", name.endsWith(".wasm") ? "application/wasm" : "text/javascript");
        res.end(readFileSync(file(name)));
      });
    },
    generateBundle() {
      for (const name of PDFJS_DECODERS)
        this.emitFile({ type: "asset", fileName: `pdfjs/${name}`, source: readFileSync(file(name)) });
    },
  };
}
