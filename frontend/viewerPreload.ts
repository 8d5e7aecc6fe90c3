// The text editor's module and what it imports are fetched and compiled while the page's own modules
// load, not only once the workspace has asked for its first document: most documents open in it (a
// Markdown or HTML document's source too), and fetched then, it reaches the page after the first frame.

import type { Plugin, Rollup } from "vite";

type OutputBundle = Rollup.OutputBundle;
type OutputChunk = Rollup.OutputChunk;

/** The files of the chunk whose entry module ends with `moduleSuffix`, and of every chunk it imports, in load order. */
function chunkFilesOf(bundle: OutputBundle, moduleSuffix: string): string[] {
  const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === "chunk");
  const start = chunks.find((c) => c.facadeModuleId?.endsWith(moduleSuffix));
  if (!start) return [];
  const byFile = new Map(chunks.map((c) => [c.fileName, c]));
  const out: string[] = [];
  const walk = (c: OutputChunk) => {
    if (out.includes(c.fileName)) return;
    for (const dep of c.imports) {
      const d = byFile.get(dep);
      if (d) walk(d);
    }
    out.push(c.fileName);
  };
  walk(start);
  return out;
}

export function viewerPreload(moduleSuffix: string): Plugin {
  return {
    name: "quillet-viewer-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.bundle) return html;
        const files = chunkFilesOf(ctx.bundle, moduleSuffix);
        // A module moved or renamed would quietly lose its head start.
        if (!files.length) throw new Error(`no chunk is built from ${moduleSuffix}`);
        return files
          .filter((file) => !html.includes(`/${file}"`))
          .map((file) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` },
            injectTo: "head" as const,
          }));
      },
    },
  };
}
