// The theme, accent, font and size tables that the settings refer to, and how a settings record
// becomes the CSS custom properties of the page. Every colour the page shows comes from these
// properties, so a theme change repaints without reloading any style.

import { StorageKey } from "./keysAndEvents";
import { writeStored } from "./storage";

export type ThemeMode = "light" | "dark";

/** `ink` is the document area's background and `paper` its text, in light and dark themes alike. */
export type ThemeTokens = {
  ink: string;
  panel: string;
  panel2: string;
  paper: string;
  muted: string;
  muted2: string;
  line: string;
  primary: string;
  primaryHi: string;
  secondary: string;
  chrome: string;
  chrome2: string;
  chromePaper: string;
  chromeMuted: string;
  chromeMuted2: string;
  chromeLine: string;
  chromeHover: string;
  danger: string;
  dangerHi: string;
};

export type Theme = { id: string; name: string; mode: ThemeMode; tokens: ThemeTokens };

function theme(id: string, name: string, mode: ThemeMode, tokens: ThemeTokens): Theme {
  return { id, name, mode, tokens };
}

/** In picker order; the first is also the fallback for an unknown id. */
export const themes: readonly Theme[] = [
  theme("quillet-night", "Quillet Night", "dark", {
    ink: "#111722",
    panel: "#1A2030",
    panel2: "#2D3037",
    paper: "#F4EFE7",
    muted: "#A39A91",
    muted2: "#9E9790",
    line: "#2D3037",
    primary: "#3FA3DE",
    primaryHi: "#67B6E5",
    secondary: "#3FA3DE",
    chrome: "#0B0F18",
    chrome2: "#111722",
    chromePaper: "#F4EFE7",
    chromeMuted: "#A39A91",
    chromeMuted2: "#9E9790",
    chromeLine: "#1E2535",
    chromeHover: "#1A2030",
    danger: "#E05050",
    dangerHi: "#F06060",
  }),
  theme("ink-copper", "Ink & Copper", "dark", {
    ink: "#1B1814",
    panel: "#241F19",
    panel2: "#2C261F",
    paper: "#FAF8F4",
    muted: "#9A9184",
    muted2: "#938D86",
    line: "#3A372F",
    primary: "#C46A3D",
    primaryHi: "#D9803F",
    secondary: "#9DB4A0",
    chrome: "#0F0F0E",
    chrome2: "#191714",
    chromePaper: "#FAF8F4",
    chromeMuted: "#A79F91",
    chromeMuted2: "#858078",
    chromeLine: "#2E2A23",
    chromeHover: "#241E18",
    danger: "#E05050",
    dangerHi: "#F06060",
  }),
  theme("slate-amber", "Slate & Amber", "dark", {
    ink: "#1E232A",
    panel: "#272D35",
    panel2: "#303742",
    paper: "#E8EAED",
    muted: "#9AA2AE",
    muted2: "#9AA0A9",
    line: "#39414D",
    primary: "#E0A458",
    primaryHi: "#ECB874",
    secondary: "#6FA8DC",
    chrome: "#10141A",
    chrome2: "#181D25",
    chromePaper: "#F0F2F5",
    chromeMuted: "#AEB5C0",
    chromeMuted2: "#7D8592",
    chromeLine: "#2B333E",
    chromeHover: "#222936",
    danger: "#E05050",
    dangerHi: "#F06060",
  }),
  theme("obsidian-iris", "Obsidian & Iris", "dark", {
    ink: "#211C29",
    panel: "#30283A",
    panel2: "#3B3246",
    paper: "#F1EDF4",
    muted: "#B0A7BC",
    muted2: "#AAA3B2",
    line: "#4B4158",
    primary: "#A78BFA",
    primaryHi: "#C0ACFC",
    secondary: "#67D0D0",
    chrome: "#131118",
    chrome2: "#211C29",
    chromePaper: "#F5F1F8",
    chromeMuted: "#BBB2C6",
    chromeMuted2: "#91899B",
    chromeLine: "#352E3E",
    chromeHover: "#2A2433",
    danger: "#E05050",
    dangerHi: "#F06060",
  }),
  theme("black-grey", "Black & Grey", "dark", {
    ink: "#08090B",
    panel: "#111318",
    panel2: "#1A1D23",
    paper: "#F2F3F5",
    muted: "#A3A7AF",
    muted2: "#858B95",
    line: "#292D35",
    primary: "#C7CBD2",
    primaryHi: "#E4E6EA",
    secondary: "#8A9099",
    chrome: "#030405",
    chrome2: "#08090B",
    chromePaper: "#F5F6F7",
    chromeMuted: "#A1A6AF",
    chromeMuted2: "#858B95",
    chromeLine: "#1B1E24",
    chromeHover: "#181B21",
    danger: "#E05050",
    dangerHi: "#F06060",
  }),
  theme("quillet-paper", "Quillet Paper", "light", {
    ink: "#F7F3EC",
    panel: "#FFFDF8",
    panel2: "#EDE8DF",
    paper: "#211C18",
    muted: "#6E665F",
    muted2: "#5A544D",
    line: "#E2DAD1",
    primary: "#0C6AA5",
    primaryHi: "#095785",
    secondary: "#0C6AA5",
    chrome: "#1B2540",
    chrome2: "#243050",
    chromePaper: "#F7F3EC",
    chromeMuted: "#BFC9D4",
    chromeMuted2: "#A0ABB8",
    chromeLine: "rgba(247, 243, 236, 0.16)",
    chromeHover: "#253558",
    danger: "#B3402A",
    dangerHi: "#D4503A",
  }),
  theme("paper-ink", "Paper & Copper", "light", {
    ink: "#FAF8F4",
    panel: "#FFFFFF",
    panel2: "#F3EFE8",
    paper: "#1A1814",
    muted: "#6B655B",
    muted2: "#716C61",
    line: "#E5E0D6",
    primary: "#B0653B",
    primaryHi: "#9D5530",
    secondary: "#7C8A6E",
    chrome: "#201A15",
    chrome2: "#2B241D",
    chromePaper: "#FAF8F4",
    chromeMuted: "#C9BCAE",
    chromeMuted2: "#968A7E",
    chromeLine: "rgba(250, 248, 244, 0.14)",
    chromeHover: "#382B22",
    danger: "#B3402A",
    dangerHi: "#D4503A",
  }),
  theme("daylight-slate", "Daylight & Slate", "light", {
    ink: "#FCFCFD",
    panel: "#FFFFFF",
    panel2: "#F2F4F7",
    paper: "#1B1F26",
    muted: "#5C6470",
    muted2: "#6A7079",
    line: "#E3E6EB",
    primary: "#2F6FEB",
    primaryHi: "#245BD0",
    secondary: "#C2603E",
    chrome: "#182231",
    chrome2: "#222F43",
    chromePaper: "#F5F8FC",
    chromeMuted: "#C2CCD8",
    chromeMuted2: "#8B97A7",
    chromeLine: "rgba(245, 248, 252, 0.16)",
    chromeHover: "#2B3B55",
    danger: "#B3402A",
    dangerHi: "#D4503A",
  }),
  theme("parchment-sienna", "Parchment & Sienna", "light", {
    ink: "#F3EDE1",
    panel: "#FBF7EF",
    panel2: "#ECE4D5",
    paper: "#2A2017",
    muted: "#6F6454",
    muted2: "#6F6555",
    line: "#DDD3C0",
    primary: "#A5552B",
    primaryHi: "#8E4622",
    secondary: "#4F6B5B",
    chrome: "#251A12",
    chrome2: "#33251A",
    chromePaper: "#F8F1E4",
    chromeMuted: "#CEBEA7",
    chromeMuted2: "#9D8C77",
    chromeLine: "rgba(248, 241, 228, 0.16)",
    chromeHover: "#432F20",
    danger: "#B3402A",
    dangerHi: "#D4503A",
  }),
];

export const DARK_DEFAULT_THEME_ID = "quillet-night";
export const LIGHT_DEFAULT_THEME_ID = "quillet-paper";
/** The theme id that follows the system's light or dark preference. */
export const AUTO_THEME_ID = "auto";

/** Offered by the appearance pop-over and the settings dialog's presets. */
export const presetThemeIds: readonly string[] = [
  "quillet-night",
  "ink-copper",
  "obsidian-iris",
  "parchment-sienna",
];
/** Offered by the settings dialog's separate chrome and document-area pickers. */
export const pickerThemeIds: readonly string[] = [
  "black-grey",
  "quillet-night",
  "ink-copper",
  "obsidian-iris",
  "quillet-paper",
  "parchment-sienna",
];

export type Accent = { id: string; name: string; dark: string; light: string };

export const accents: readonly Accent[] = [
  { id: "blue", name: "Quillet blue", dark: "#3FA3DE", light: "#0C6AA5" },
  { id: "copper", name: "Copper", dark: "#C46A3D", light: "#9D5530" },
  { id: "iris", name: "Iris", dark: "#A78BFA", light: "#6D4BC3" },
  { id: "amber", name: "Amber", dark: "#E0A458", light: "#87570E" },
  { id: "sienna", name: "Sienna", dark: "#D47A4A", light: "#A5552B" },
  { id: "grey", name: "Grey", dark: "#C7CBD2", light: "#535A65" },
  { id: "teal", name: "Teal", dark: "#5EC8C8", light: "#217A7A" },
  { id: "sage", name: "Sage", dark: "#9DB4A0", light: "#4F6B5B" },
];

export type FontKind = "serif" | "sans" | "mono";
export type FontChoice = { id: string; name: string; stack: string; kind: FontKind };

export const fontChoices: readonly FontChoice[] = [
  { id: "sentient", name: "Sentient", stack: "'Sentient', Georgia, serif", kind: "serif" },
  { id: "source-serif", name: "Source Serif 4", stack: "'Source Serif 4', Georgia, serif", kind: "serif" },
  { id: "newsreader", name: "Newsreader", stack: "'Newsreader', Georgia, serif", kind: "serif" },
  { id: "switzer", name: "Switzer", stack: "'Switzer', system-ui, sans-serif", kind: "sans" },
  { id: "inter", name: "Inter", stack: "'Inter', system-ui, sans-serif", kind: "sans" },
  { id: "geist", name: "Geist", stack: "'Geist', system-ui, sans-serif", kind: "sans" },
  {
    id: "spline-sans-mono",
    name: "Spline Sans Mono",
    stack: "'Spline Sans Mono', ui-monospace, monospace",
    kind: "mono",
  },
  {
    id: "jetbrains",
    name: "JetBrains Mono",
    stack: "'JetBrains Mono', ui-monospace, monospace",
    kind: "mono",
  },
];

export type FontSizeChoice = { id: string; label: string; px: number };

export const fontSizes: readonly FontSizeChoice[] = [
  { id: "s", label: "S", px: 14 },
  { id: "m", label: "M", px: 16 },
  { id: "l", label: "L", px: 18 },
  { id: "xl", label: "XL", px: 20 },
];

// ---- Resolving a settings record -----------------------------------------------------------------

/** The parts of the settings record that decide how the page looks. */
export type AppearanceSettings = {
  themeId: unknown;
  shellThemeId: unknown;
  bodyThemeId: unknown;
  primaryAccentId: unknown;
  secondaryAccentId: unknown;
  customPrimary: unknown;
  customSecondary: unknown;
  fontFamily: unknown;
  fontSizePx: unknown;
  sourceFontSizePx: unknown;
  lineHeight: unknown;
  contrast: unknown;
};

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== "undefined" && window.matchMedia?.(DARK_SCHEME_QUERY).matches === true;
  } catch {
    return false;
  }
}

// Values are not validated when a record is read, so every lookup takes what it finds with care.
function text(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

export function getTheme(id: unknown): Theme {
  return themes.find((t) => t.id === id) ?? themes[0];
}

function resolveArea(areaId: unknown, s: AppearanceSettings, prefersDark: boolean): Theme {
  const id = text(areaId) ?? s.themeId;
  if (id === AUTO_THEME_ID) return getTheme(prefersDark ? DARK_DEFAULT_THEME_ID : LIGHT_DEFAULT_THEME_ID);
  return getTheme(id);
}

export function resolveBodyTheme(s: AppearanceSettings, prefersDark = systemPrefersDark()): Theme {
  return resolveArea(s.bodyThemeId, s, prefersDark);
}

export function resolveShellTheme(s: AppearanceSettings, prefersDark = systemPrefersDark()): Theme {
  return resolveArea(s.shellThemeId, s, prefersDark);
}

function accentColour(id: unknown, mode: ThemeMode): string | null {
  const accent = accents.find((a) => a.id === id);
  return accent ? accent[mode] : null;
}

export function resolveAccents(
  s: AppearanceSettings,
  prefersDark = systemPrefersDark(),
): { primary: string; secondary: string } {
  const body = resolveBodyTheme(s, prefersDark);
  return {
    primary: accentColour(s.primaryAccentId, body.mode) ?? text(s.customPrimary) ?? body.tokens.primary,
    secondary:
      accentColour(s.secondaryAccentId, body.mode) ?? text(s.customSecondary) ?? body.tokens.secondary,
  };
}

const HEX6 = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

/** Lightens (positive fraction) or darkens a six-digit hex colour by 255 × fraction per channel. */
export function shadeColor(colour: string, fraction: number): string {
  const m = HEX6.exec(colour.trim());
  if (!m) return colour;
  const channels = m.slice(1, 4).map((h) => {
    const v = Math.round(parseInt(h, 16) + 255 * fraction);
    return Math.min(255, Math.max(0, v));
  });
  return `#${channels.map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

/** "r g b" in decimal for a hex, rgb() or rgba() colour, for building colours with transparency. */
export function toRgbTriplet(colour: string): string {
  const t = colour.trim();
  const hex = HEX6.exec(t);
  if (hex)
    return hex
      .slice(1, 4)
      .map((h) => String(parseInt(h, 16)))
      .join(" ");
  const fn =
    /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*(?:,\s*[\d.]+\s*)?\)$/i.exec(t);
  if (fn) return [fn[1], fn[2], fn[3]].map((n) => String(Number(n))).join(" ");
  return "0 0 0";
}

/** The stack of a font choice, or an installed family's quoted name before the system fallbacks. */
export function fontStack(fontFamily: unknown): string {
  const choice = fontChoices.find((f) => f.id === fontFamily);
  if (choice) return choice.stack;
  return `"${String(fontFamily ?? "")}", system-ui, sans-serif`;
}

const DOC_FONT_STACK = '"Sentient", Georgia, serif';

// Properties whose colour also gets an "-rgb" companion ("r g b"), placed right after it.
const NO_TRIPLET: ReadonlySet<string> = new Set(["--reader-line", "--line", "--chrome-line"]);

/** The custom properties of a settings record, in the order they are applied. */
export function themeVariables(s: AppearanceSettings, prefersDark = systemPrefersDark()): [string, string][] {
  const body = resolveBodyTheme(s, prefersDark);
  const shell = resolveShellTheme(s, prefersDark);
  const b = body.tokens;
  const c = shell.tokens;
  const { primary, secondary } = resolveAccents(s, prefersDark);
  const strongPrimary =
    text(s.primaryAccentId) !== null || text(s.customPrimary) !== null
      ? shadeColor(primary, body.mode === "dark" ? 0.1 : -0.1)
      : b.primaryHi;

  const colours: [string, string][] = [
    ["--ink", b.ink],
    ["--reader-surface", b.ink],
    ["--reader-text", b.paper],
    ["--reader-line", b.line],
    ["--panel", b.panel],
    ["--panel-2", b.panel2],
    ["--paper", b.paper],
    ["--muted", b.muted],
    ["--muted-2", b.muted2],
    ["--line", b.line],
    ["--copper", primary],
    ["--copper-hi", strongPrimary],
    ["--accent-2", secondary],
    ["--danger", b.danger],
    ["--danger-hi", b.dangerHi],
    ["--chrome", c.chrome],
    ["--chrome-2", c.chrome2],
    ["--chrome-paper", c.chromePaper],
    ["--chrome-muted", c.chromeMuted],
    ["--chrome-muted-2", c.chromeMuted2],
    ["--chrome-line", c.chromeLine],
    ["--chrome-hover", c.chromeHover],
  ];
  const vars: [string, string][] = [];
  for (const [name, value] of colours) {
    vars.push([name, value]);
    if (!NO_TRIPLET.has(name)) vars.push([`${name}-rgb`, toRgbTriplet(value)]);
  }
  vars.push(
    ["--app-font", fontStack(s.fontFamily)],
    ["--doc-font", DOC_FONT_STACK],
    ["--doc-size", `${String(s.fontSizePx)}px`],
    ["--source-size", `${String(s.sourceFontSizePx)}px`],
    ["--doc-leading", String(s.lineHeight)],
    ["--doc-fg", s.contrast === "high" ? b.paper : `color-mix(in srgb, ${b.paper} 90%, transparent)`],
  );
  return vars;
}

// What the last call set on each root, so a change writes only the properties that differ.
const applied = new WeakMap<HTMLElement, Map<string, string>>();

/** Applies the record's look to the page: custom properties, `data-theme`, and the remembered page colour. */
export function applyTheme(
  s: AppearanceSettings,
  root: HTMLElement = document.documentElement,
  prefersDark = systemPrefersDark(),
): void {
  let previous = applied.get(root);
  if (!previous) applied.set(root, (previous = new Map()));
  for (const [name, value] of themeVariables(s, prefersDark)) {
    if (previous.get(name) === value) continue;
    root.style.setProperty(name, value);
    previous.set(name, value);
  }
  const body = resolveBodyTheme(s, prefersDark);
  root.setAttribute("data-theme", body.mode);
  writeStored(StorageKey.lastInk, body.tokens.ink);
}
