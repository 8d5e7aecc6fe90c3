// The engine's floors for the first-screen benchmarks: the same work as the program's viewer in a bare
// WebKitGTK window (bench/bare_webview --serve DIR PAGE, which serves a folder on a scheme of its own
// as the program serves its page), with nothing of the program around it. Each function writes the
// folder and answers the bare window's arguments.
//   pdf:   pdf.js drawing page 1 of the file (bench/barePdf.ts, with pdf.js's own worker);
//   photo: the JPEG in an <img> fitted to the window, decoded and drawn by the engine;
//   text:  the program's editor (bench/bareEditor.ts) holding the text; two animation frames after
//          it is made the page prints the wall-clock time, as `bare_webview --text` does.

import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { build } from "../tests/e2e/node_modules/esbuild/lib/main.js";

const frontendModules = join(import.meta.dirname, "../frontend/node_modules");

async function bundle(entry: string, format: "esm" | "iife"): Promise<string> {
  const out = await build({
    entryPoints: [join(import.meta.dirname, entry)],
    bundle: true,
    write: false,
    format,
    minify: true,
    target: "es2022",
    nodePaths: [frontendModules],
  });
  return out.outputFiles[0].text;
}

const page = (body: string) =>
  `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0">${body}</body></html>`;

function folder(dir: string): string {
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function pdfFloor(dir: string, pdf: Buffer): Promise<string[]> {
  folder(dir);
  writeFileSync(join(dir, "document.pdf"), pdf);
  writeFileSync(join(dir, "page.js"), await bundle("barePdf.ts", "esm"));
  copyFileSync(join(frontendModules, "pdfjs-dist/build/pdf.worker.min.mjs"), join(dir, "pdf.worker.min.mjs"));
  writeFileSync(join(dir, "index.html"), page('<script type="module" src="/page.js"></script>'));
  return ["--serve", dir, "index.html"];
}

export function photoFloor(dir: string, jpeg: Buffer): string[] {
  folder(dir);
  writeFileSync(join(dir, "photo.jpg"), jpeg);
  writeFileSync(
    join(dir, "index.html"),
    page('<img src="/photo.jpg" style="display:block;width:100vw;height:100vh;object-fit:contain">'),
  );
  return ["--serve", dir, "index.html"];
}

export async function textFloor(dir: string, text: string): Promise<string[]> {
  folder(dir);
  writeFileSync(join(dir, "text.txt"), text);
  writeFileSync(join(dir, "editor.js"), await bundle("bareEditor.ts", "iife"));
  const script = `fetch("/text.txt").then((r) => r.text()).then((t) => {
  window.benchEditor(t);
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.bare.postMessage("painted:" + Date.now())));
});`;
  writeFileSync(
    join(dir, "index.html"),
    page(`<script src="/editor.js"></script><script>${script}</script>`),
  );
  return ["--serve", dir, "index.html"];
}
