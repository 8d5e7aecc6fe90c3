import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { FONT_SOURCES, rewriteFaces } from "../fontFaces";
import { fontChoices } from "./themes";

const root = join(__dirname, "..");

describe("shipped web fonts", () => {
  it("every font choice, and the wordmark, has a shipped face", () => {
    const shipped = new Set(FONT_SOURCES.map((s) => s.family));
    const wanted = [...fontChoices.map((f) => /^'([^']+)'/.exec(f.stack)![1]), "Tanker"];
    expect(wanted.filter((family) => !shipped.has(family))).toEqual([]);
  });

  it.each(FONT_SOURCES.map((s) => [s.family, s] as const))(
    "%s is served under its own name from WOFF2 files",
    (_, source) => {
      const dir = join(root, "node_modules", source.pkg);
      for (const sheet of source.sheets) {
        const css = rewriteFaces(readFileSync(join(dir, sheet), "utf8"), source, "/base");
        const families = new Set(css.match(/font-family:[^;]+;/g));
        expect([...families]).toEqual([`font-family: '${source.family}';`]);
        expect(css).toContain(`font-display: ${source.display};`);
        const urls = [...css.matchAll(/url\("\/base\/([^"]+)"\)/g)].map((m) => m[1]);
        expect(urls.length).toBeGreaterThan(0);
        expect(css.match(/url\(/g)).toHaveLength(urls.length);
        for (const file of urls) {
          expect(file).toMatch(/\.woff2$/);
          expect(existsSync(join(dir, "files", file))).toBe(true);
        }
      }
    },
  );
});
