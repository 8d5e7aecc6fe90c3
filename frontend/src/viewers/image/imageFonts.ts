// Fonts of text layers: an application font by its id, or an installed family by its name. The stage's
// text boxes and the export draw with the same stack, so both pick the same face.

import { fontChoices } from "../../themes";

export const DEFAULT_FONT_ID = "inter";

export { fontChoices };

export function isAppFont(id: string): boolean {
  return fontChoices.some((f) => f.id === id);
}

const DEFAULT_STACK =
  fontChoices.find((f) => f.id === DEFAULT_FONT_ID)?.stack ?? "'Inter', system-ui, sans-serif";

/**
 * The CSS font stack of a family. An installed family's name is reduced to text that cannot end the
 * quoted name early, so a name can never add further fonts or declarations to the stack.
 */
export function fontStackFor(family: string): string {
  const app = fontChoices.find((f) => f.id === family);
  if (app) return app.stack;
  const name = family
    .replace(/[\r\n]+/g, " ")
    .replace(/["\\]/g, "")
    .trim();
  if (!name) return DEFAULT_STACK;
  return `${JSON.stringify(name)}, system-ui, sans-serif`;
}

/** The canvas `font` text of a layer. */
export function canvasFontFor(family: string, size: number, bold: boolean): string {
  const px = Math.max(8, Math.round(Number.isFinite(size) && size ? size : 8));
  return `${bold ? "700 " : ""}${px}px ${fontStackFor(family)}`;
}

/** Installed families to offer: the layer's own first when it is installed-only and missing. */
export function systemFontOptions(installed: readonly string[], current: string | null): string[] {
  if (!current || isAppFont(current)) return [...installed];
  const lower = current.toLowerCase();
  if (installed.some((f) => f.toLowerCase() === lower)) return [...installed];
  return [current, ...installed];
}
