// The web fonts the front end ships. Their files come from npm font packages and are bundled with the
// page, so nothing is fetched at run time. The packages name their families after the package
// ("Inter Variable"); the page asks for the plain family names, so this plugin serves the packages'
// @font-face rules under those names as the module "virtual:quillet-fonts.css".
//
// Sentient, Switzer and Tanker are not published under an open licence in any package we can ship.
// Their names stay (settings and stylesheets refer to them), drawn by the nearest open family:
// Sentient by Literata, Switzer by Public Sans, Tanker by Anton.

import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import type { Plugin } from "vite";

type FontSource = {
  family: string;
  pkg: string;
  /** The package's stylesheets to take, one per style or weight. */
  sheets: string[];
  display: "swap" | "block";
};

export const FONT_SOURCES: FontSource[] = [
  { family: "Inter", pkg: "@fontsource-variable/inter", sheets: ["wght.css"], display: "swap" },
  {
    family: "Source Serif 4",
    pkg: "@fontsource-variable/source-serif-4",
    sheets: ["wght.css", "wght-italic.css"],
    display: "swap",
  },
  {
    family: "Newsreader",
    pkg: "@fontsource-variable/newsreader",
    sheets: ["wght.css", "wght-italic.css"],
    display: "swap",
  },
  { family: "Geist", pkg: "@fontsource-variable/geist", sheets: ["wght.css"], display: "swap" },
  {
    family: "JetBrains Mono",
    pkg: "@fontsource-variable/jetbrains-mono",
    sheets: ["wght.css"],
    display: "block",
  },
  {
    family: "Spline Sans Mono",
    pkg: "@fontsource/spline-sans-mono",
    sheets: ["300.css", "400.css", "500.css", "600.css", "700.css"],
    display: "block",
  },
  { family: "Sentient", pkg: "@fontsource-variable/literata", sheets: ["wght.css"], display: "swap" },
  { family: "Switzer", pkg: "@fontsource-variable/public-sans", sheets: ["wght.css"], display: "swap" },
  { family: "Tanker", pkg: "@fontsource/anton", sheets: ["400.css"], display: "swap" },
  // The metric twins of the fonts most Word documents name (Calibri, Cambria), so their pages break
  // where they did in Word even on a machine without those fonts installed.
  ...["Carlito", "Caladea"].map((family) => ({
    family,
    pkg: `@fontsource/${family.toLowerCase()}`,
    sheets: ["400.css", "400-italic.css", "700.css", "700-italic.css"],
    display: "swap" as const,
  })),
];

const VIRTUAL_ID = "virtual:quillet-fonts.css";
const RESOLVED_ID = `\0${VIRTUAL_ID}`;

/** One package stylesheet's rules under our family name, with WOFF2 sources only, from `fileBase`. */
export function rewriteFaces(css: string, source: FontSource, fileBase: string): string {
  return css
    .replace(/font-family:\s*[^;]+;/g, `font-family: '${source.family}';`)
    .replace(/font-display:\s*[^;]+;/g, `font-display: ${source.display};`)
    .replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, "")
    .replace(/url\(\.\/files\/([^)]+)\)/g, (_, file: string) => `url("${fileBase}/${file}")`);
}

export function fontFaces(root: string): Plugin {
  return {
    name: "quillet-fonts",
    resolveId: (id) => (id === VIRTUAL_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null;
      return FONT_SOURCES.map((source) => {
        const dir = join(root, "node_modules", source.pkg);
        // Root-relative, so the bundler finds the files and emits them beside the page's assets.
        const fileBase = `/${relative(root, join(dir, "files"))}`;
        return source.sheets
          .map((sheet) => rewriteFaces(readFileSync(join(dir, sheet), "utf8"), source, fileBase))
          .join("\n");
      }).join("\n");
    },
  };
}
