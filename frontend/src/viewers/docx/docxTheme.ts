// The Word editor draws its chrome from CSS variables of its own: some hold bare HSL components
// ("210 40% 50%", used inside hsl()), the others plain hex colours. This maps the application's body
// theme and accent onto them, so the editor follows the theme the rest of the window shows.

import { shadeColor, type ThemeMode, type ThemeTokens } from "../../themes";

const HEX6 = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

const oneDecimal = (n: number) => String(Math.round(n * 10) / 10);

/** "H S% L%" of a six-digit hex colour, one decimal each; "0 0% 0%" for anything unreadable. */
export function hexToHslComponents(colour: string): string {
  const m = HEX6.exec(colour.trim());
  if (!m) return "0 0% 0%";
  const [r, g, b] = m.slice(1, 4).map((h) => parseInt(h, 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  let h = 0;
  let s = 0;
  if (d !== 0) {
    s = d / (1 - Math.abs(2 * l - 1));
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  return `${oneDecimal(h)} ${oneDecimal(s * 100)}% ${oneDecimal(l * 100)}%`;
}

export const DOCX_THEME_SCOPE = ".ql-docx,.ep-root";

export type DocxThemeInput = { tokens: ThemeTokens; mode: ThemeMode; accent: string };

/**
 * The editor's variables as one rule for the pane and the editor's own root. Not for the page root:
 * the application keeps variables of the same names there (its `--muted` is a colour, not bare HSL
 * components), and a Word tab must not repaint the rest of the window.
 */
export function docxThemeCss({ tokens: t, mode, accent }: DocxThemeInput): string {
  const dark = mode === "dark";
  const pick = (d: string, l: string) => (dark ? d : l);
  const shade = (colour: string, d: number, l: number) => shadeColor(colour, dark ? d : l);
  const hsl: [string, string][] = [
    ["--background", t.panel],
    ["--card", t.panel],
    ["--foreground", t.paper],
    ["--card-foreground", t.paper],
    ["--popover-foreground", t.paper],
    ["--secondary-foreground", t.paper],
    ["--accent-foreground", t.paper],
    ["--destructive-foreground", t.paper],
    ["--popover", t.panel2],
    ["--muted", t.panel2],
    ["--secondary", t.panel2],
    ["--accent", t.panel2],
    ["--border", t.line],
    ["--input", t.line],
    ["--muted-foreground", t.muted],
    ["--primary", accent],
    ["--ring", accent],
    ["--primary-foreground", dark ? t.ink : t.paper],
    ["--destructive", pick("#F0686C", "#D5484D")],
  ];
  const hex: [string, string][] = [
    ["--doc-bg", t.panel],
    ["--doc-toolbar-bg", t.panel],
    ["--doc-bg-subtle", t.panel2],
    ["--doc-bg-hover", shade(t.panel2, 0.05, -0.05)],
    ["--doc-hover", shade(t.panel2, 0.05, -0.05)],
    ["--doc-bg-input", t.ink],
    ["--doc-border", t.line],
    ["--doc-border-input", t.line],
    ["--doc-border-dark", shade(t.line, 0.1, -0.12)],
    ["--doc-border-light", shade(t.line, -0.05, 0.05)],
    ["--doc-text", t.paper],
    ["--doc-text-muted", t.muted],
    ["--doc-text-subtle", t.muted2],
    ["--doc-text-placeholder", t.muted2],
    ["--doc-primary", accent],
    ["--doc-link", accent],
    ["--doc-primary-hover", shade(accent, 0.08, -0.08)],
    ["--doc-primary-light", shade(accent, -0.32, 0.34)],
    ["--doc-error", pick("#F0686C", "#D5484D")],
    ["--doc-error-bg", pick("#2A1618", "#FDECEC")],
    ["--doc-success", pick("#46C18A", "#2E9C68")],
    ["--doc-success-bg", pick("#13261E", "#EAF7F1")],
    ["--doc-warning", pick("#E5A24B", "#C77A20")],
    ["--doc-warning-bg", pick("#2A2012", "#FBF1E0")],
  ];
  const lines = [
    ...hsl.map(([name, colour]) => `${name}:${hexToHslComponents(colour)};`),
    ...hex.map(([name, colour]) => `${name}:${colour};`),
  ];
  return `${DOCX_THEME_SCOPE}{${lines.join("")}}`;
}
