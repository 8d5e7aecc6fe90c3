import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { bootScript } from "./bootScript";
import { fontFaces } from "./fontFaces";
import { pdfjsAssets } from "./pdfjsAssets";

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
  // Workers are modules, so the image export's worker can load its WebP encoder on demand.
  worker: { format: "es" },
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
  },
});
