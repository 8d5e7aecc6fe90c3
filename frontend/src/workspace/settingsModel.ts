// The settings dialog's derived values: which preset a record amounts to, the starting point's mode,
// and the short names of the surface themes.

import { THEME_OVERRIDES, type Settings } from "../settings";
import { AUTO_THEME_ID, getTheme, presetThemeIds, resolveBodyTheme, type ThemeMode } from "../themes";

export const BLACK_PARCHMENT = {
  themeId: "parchment-sienna",
  shellThemeId: "black-grey",
  bodyThemeId: "parchment-sienna",
  primaryAccentId: "blue",
  secondaryAccentId: "sage",
} as const satisfies Partial<Settings>;

export type PresetValue = "custom" | "black-parchment" | string;

type ThemeFields = Pick<Settings, "themeId" | (typeof THEME_OVERRIDES)[number]>;

/** The preset the record amounts to: the black-and-parchment five, a plain preset theme, or custom. */
export function presetValueOf(s: ThemeFields): PresetValue {
  const five = Object.entries(BLACK_PARCHMENT).every(([k, v]) => s[k as keyof ThemeFields] === v);
  if (five) return "black-parchment";
  if (presetThemeIds.includes(s.themeId) && THEME_OVERRIDES.every((k) => s[k] == null || s[k] === ""))
    return s.themeId;
  return "custom";
}

/** The patch that choosing a preset writes; custom writes nothing. */
export function presetPatch(value: PresetValue): Partial<Settings> | null {
  if (value === "custom") return null;
  if (value === "black-parchment") return { ...BLACK_PARCHMENT };
  return { themeId: value };
}

/** "Dark" or "Light": the body theme's mode when following the system, else the chosen theme's. */
export function startingPointOf(s: ThemeFields, prefersDark: boolean): ThemeMode {
  if (s.themeId === AUTO_THEME_ID) return resolveBodyTheme(s as Settings, prefersDark).mode;
  return getTheme(s.themeId).mode;
}

const SHORT_NAMES: Readonly<Record<string, string>> = {
  "black-grey": "Black",
  "quillet-night": "Night",
  "ink-copper": "Ink",
  "obsidian-iris": "Obsidian",
  "quillet-paper": "Paper",
  "parchment-sienna": "Parchment",
};

export function surfaceName(id: string): string {
  return SHORT_NAMES[id] ?? getTheme(id).name;
}

/** Hours, minutes and seconds of an ISO time ("2026-01-02T03:04:05.678Z" gives "03:04:05"). */
export function timeOfDay(iso: string): string {
  return iso.slice(11, 19);
}

/** The mail link that hands a diagnostics report to support; the report itself goes by the clipboard. */
export function supportMailLink(address: string, version: string): string {
  const subject = encodeURIComponent(`Quillet ${version} diagnostics`);
  const body = encodeURIComponent(
    "The diagnostics log has been copied to your clipboard — please paste it below this line, then send.\n\n----\n",
  );
  return `mailto:${address}?subject=${subject}&body=${body}`;
}

/**
 * What "Email to support" says when the desktop could not start a mail program for the message: the
 * user still has the log (when it was copied) and the address to send it to.
 */
export function noMailProgramText(address: string, copied: boolean, reason: string): string {
  const why = reason.trim() ? ` (${reason.trim().replace(/\.$/, "")})` : "";
  return copied
    ? `No email program opened on this desktop${why}. The log is on the clipboard: paste it into a message to ${address}.`
    : `No email program opened on this desktop${why}. Copy the log and send it to ${address}.`;
}
