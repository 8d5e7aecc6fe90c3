import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { bootScript } from "./bootScript";
import { fontFaces } from "./fontFaces";
import { pdfjsAssets } from "./pdfjsAssets";
import { viewerPreload } from "./viewerPreload";

// Packages whose browser build needs a document, and the build a worker takes instead.
const WORKER_BUILDS: Record<string, string> = {
  "decode-named-character-reference": "./node_modules/decode-named-character-reference/index.js",
};

// The host embeds dist/ into the executable and serves it on its own scheme,
// so every asset URL is relative to the page's origin root.
export default defineConfig({
  base: "/",
  plugins: [
    react(),
    tailwindcss(),
    fontFaces(fileURLToPath(new URL(".", import.meta.url))),
    pdfjsAssets(fileURLToPath(new URL(".", import.meta.url))),
    bootScript(),
    viewerPreload("/src/viewers/text/TextEditor.tsx"),
  ],
  // One copy of each ProseMirror package for every editor in the page: its plugin keys and node
  // classes are compared by identity, so a second copy would break the editors' commands.
  resolve: {
    dedupe: [
      "prosemirror-commands",
      "prosemirror-dropcursor",
      "prosemirror-history",
      "prosemirror-keymap",
      "prosemirror-model",
      "prosemirror-schema-list",
      "prosemirror-state",
      "prosemirror-tables",
      "prosemirror-transform",
      "prosemirror-view",
    ],
  },
  server: { port: 1422, strictPort: true },
  // Workers are modules, so the image export's worker can load its WebP encoder on demand. A worker
  // has no document: a package whose browser build uses one is taken in its worker build there.
  worker: {
    format: "es",
    plugins: () => [
      {
        name: "ql-worker-builds",
        enforce: "pre",
        resolveId(source) {
          const build = WORKER_BUILDS[source];
          return build ? fileURLToPath(new URL(build, import.meta.url)) : null;
        },
      },
    ],
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // A limit only a hang reaches: on a machine busy with other work a sound test can take many times
    // its usual time, and failing it then says nothing about the code.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
