// pdf.js's image decoders (WebAssembly, with script fallbacks for engines without it) are loaded by
// pdf.js itself at run time from "/pdfjs/". This plugin ships exactly the files of the installed
// pdf.js there, in the build and from the dev server.

import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import type { Plugin } from "vite";

export const PDFJS_DECODERS = [
  "jbig2.wasm",
  "openjpeg.wasm",
  "qcms_bg.wasm",
  "jbig2_nowasm_fallback.js",
  "openjpeg_nowasm_fallback.js",
];

type CssBlock = { prelude: string; body: string | null };

/**
 * The top-level blocks of a stylesheet, in order: each rule or block at-rule with its prelude and
 * body, and each statement at-rule with a null body. Comments are dropped; braces inside strings and
 * comments do not count.
 */
export function cssBlocks(css: string): CssBlock[] {
  const blocks: CssBlock[] = [];
  let i = 0;
  // Moves past a string or comment starting at `at`; answers where it ends, or `at` when none starts.
  const skip = (at: number): number => {
    const c = css[at];
    if (c === "/" && css[at + 1] === "*") {
      const end = css.indexOf("*/", at + 2);
      return end < 0 ? css.length : end + 2;
    }
    if (c === '"' || c === "'") {
      let j = at + 1;
      while (j < css.length && css[j] !== c) j += css[j] === "\\" ? 2 : 1;
      return j + 1;
    }
    return at;
  };
  while (i < css.length) {
    let prelude = "";
    while (i < css.length && css[i] !== "{" && css[i] !== ";" && css[i] !== "}") {
      const past = skip(i);
      if (past !== i) {
        if (css[i] !== "/") prelude += css.slice(i, past);
        i = past;
      } else prelude += css[i++];
    }
    if (i >= css.length) break;
    if (css[i] !== "{") {
      if (css[i] === ";" && prelude.trim()) blocks.push({ prelude: prelude.trim(), body: null });
      i++;
      continue;
    }
    let depth = 1;
    const start = ++i;
    while (i < css.length && depth > 0) {
      const past = skip(i);
      if (past !== i) {
        i = past;
        continue;
      }
      if (css[i] === "{") depth++;
      else if (css[i] === "}") depth--;
      i++;
    }
    blocks.push({ prelude: prelude.trim(), body: css.slice(start, i - 1) });
  }
  return blocks;
}

const LAYER_SELECTOR = /(^|[^\w-])\.(textLayer|annotationLayer)(?![\w-])/;

/**
 * Of pdf.js's viewer stylesheet, what the viewer's own page slots use: the text and link layers'
 * rules and the custom properties they read. The rest (its toolbar, sidebar, dialogs and editors) is
 * most of the sheet, and every rule the page holds costs each restyle of the page, which pdf.js
 * causes as it loads a page's fonts. Relative image addresses are made root-relative to `webDir`.
 */
export function layerStyles(css: string, webDir = ""): string {
  const keep = (blocks: CssBlock[]): string =>
    blocks
      .map(({ prelude, body }) => {
        if (body === null) return "";
        if (/^@(media|supports)\b/.test(prelude)) {
          const inner = keep(cssBlocks(body));
          return inner ? `${prelude}{${inner}}` : "";
        }
        if (prelude.startsWith("@")) return `${prelude}{${body}}`;
        return prelude === ":root" || LAYER_SELECTOR.test(prelude) ? `${prelude}{${body}}` : "";
      })
      .filter(Boolean)
      .join("\n");
  return keep(cssBlocks(css)).replace(/url\((["']?)images\//g, (_, q: string) => `url(${q}${webDir}/images/`);
}

const LAYERS_ID = "virtual:pdf-layers.css";
const LAYERS_RESOLVED = `\0${LAYERS_ID}`;

export function pdfjsAssets(root: string): Plugin {
  const file = (name: string) => join(root, "node_modules", "pdfjs-dist", "wasm", name);
  const web = join(root, "node_modules", "pdfjs-dist", "web");
  return {
    name: "quillet-pdfjs-assets",
    resolveId: (id) => (id === LAYERS_ID ? LAYERS_RESOLVED : null),
    load(id) {
      if (id !== LAYERS_RESOLVED) return null;
      // Root-relative, so the bundler finds the images and emits them beside the page's assets.
      return layerStyles(readFileSync(join(web, "pdf_viewer.css"), "utf8"), `/${relative(root, web)}`);
    },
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
