import { describe, expect, it } from "vitest";
import { docxThemeCss, hexToHslComponents } from "./docxTheme";
import type { ThemeTokens } from "../../themes";

const vars = (css: string) =>
  Object.fromEntries(
    css
      .slice(css.indexOf("{") + 1, -1)
      .split(";")
      .filter(Boolean)
      .map((d) => d.split(":") as [string, string]),
  );

const tokens = {
  ink: "#101010",
  panel: "#202020",
  panel2: "#FAFAFA",
  paper: "#EEEEEE",
  muted: "#888888",
  muted2: "#777777",
  line: "#050505",
} as ThemeTokens;

describe("the Word editor's theme", () => {
  it.each([
    ["#FF0000", "0 100% 50%"],
    ["00ff00", "120 100% 50%"],
    ["#2F6FEB", "219.6 82.5% 55.3%"],
    ["#808080", "0 0% 50.2%"],
    ["not a colour", "0 0% 0%"],
    ["#FFF", "0 0% 0%"],
    ["", "0 0% 0%"],
  ])("%s in HSL components is %s", (hex, hsl) => {
    expect(hexToHslComponents(hex)).toBe(hsl);
  });

  it.each([
    // panel2 #FAFAFA and line #050505 are near the ends, so shades clamp at 255 and 0.
    [
      "dark",
      "#B1BAEF",
      { hover: "#ffffff", borderDark: "#1f1f1f", borderLight: "#000000", primaryLight: "#5f689d" },
    ],
    [
      "light",
      "#2F6FEB",
      { hover: "#ededed", borderDark: "#000000", borderLight: "#121212", primaryLight: "#86c6ff" },
    ],
  ] as const)("%s mode shades, clamped at 0 and 255", (mode, accent, want) => {
    const v = vars(docxThemeCss({ tokens, mode, accent }));
    expect({
      hover: v["--doc-bg-hover"],
      borderDark: v["--doc-border-dark"],
      borderLight: v["--doc-border-light"],
      primaryLight: v["--doc-primary-light"],
    }).toEqual(want);
  });

  it.each([
    ["dark", "#101010", "#F0686C"],
    ["light", "#EEEEEE", "#D5484D"],
  ] as const)("%s mode's text on the accent and error colour", (mode, onAccent, error) => {
    const v = vars(docxThemeCss({ tokens, mode, accent: "#2F6FEB" }));
    expect(v["--primary-foreground"]).toBe(hexToHslComponents(onAccent));
    expect([v["--destructive"], v["--doc-error"]]).toEqual([hexToHslComponents(error), error]);
    expect(v["--primary"]).toBe("219.6 82.5% 55.3%");
  });

  it("scopes the variables to the pane and the editor's root", () => {
    expect(docxThemeCss({ tokens, mode: "light", accent: "#2F6FEB" })).toMatch(/^\.ql-docx,\.ep-root\{/);
  });
});
