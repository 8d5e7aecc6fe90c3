// What the Word pane's formatting toolbar offers and how each control turns into an editor command.
// Everything here is plain data and arithmetic, so the toolbar component only draws it.

/** A formatting command as the editor's commands take it. Sizes travel in half-points. */
export type FormatCommand =
  | "bold"
  | "italic"
  | "underline"
  | "strikethrough"
  | "superscript"
  | "subscript"
  | "clearFormatting"
  | "bulletList"
  | "numberedList"
  | "indent"
  | "outdent"
  | "insertLink"
  | { type: "fontFamily"; value: string }
  | { type: "fontSize"; value: number }
  | { type: "textColor"; value: { rgb: string } }
  | { type: "highlightColor"; value: string }
  | { type: "alignment"; value: Alignment }
  | { type: "applyStyle"; value: string };

export type Alignment = "left" | "center" | "right" | "both";

/** The formatting of the selection, as far as the toolbar shows it. */
export type SelectionFormatting = {
  alignment?: string;
  listState?: { type?: "bullet" | "numbered"; isInList?: boolean; level?: number };
  /** Half-points. */
  fontSize?: number;
  styleId?: string;
  fontFamily?: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  superscript?: boolean;
  subscript?: boolean;
};

export type DocumentStyle = { styleId: string; type: string; name?: string; hidden?: boolean };

export const FONT_FAMILIES: readonly string[] = [
  "Calibri",
  "Cambria",
  "Arial",
  "Helvetica",
  "Times New Roman",
  "Georgia",
  "Garamond",
  "Verdana",
  "Tahoma",
  "Trebuchet MS",
  "Courier New",
  "Consolas",
];

export const FONT_SIZES_PT: readonly number[] = [8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72];

export type NamedColour = { name: string; hex: string };

export const TEXT_COLOURS: readonly NamedColour[] = [
  { name: "Black", hex: "000000" },
  { name: "Dk Gray", hex: "434343" },
  { name: "Gray", hex: "666666" },
  { name: "Lt Gray", hex: "999999" },
  { name: "White", hex: "FFFFFF" },
  { name: "Red", hex: "E5484D" },
  { name: "Orange", hex: "E8833A" },
  { name: "Yellow", hex: "E5A300" },
  { name: "Green", hex: "2E9C68" },
  { name: "Teal", hex: "1F9C9C" },
  { name: "Blue", hex: "2F6FEB" },
  { name: "Indigo", hex: "5B53D6" },
  { name: "Purple", hex: "8B5CF6" },
  { name: "Magenta", hex: "C2398A" },
  { name: "Copper", hex: "C46A3D" },
  { name: "Sienna", hex: "A5552B" },
];

export const HIGHLIGHT_COLOURS: readonly NamedColour[] = [
  { name: "Yellow", hex: "FFFF00" },
  { name: "Green", hex: "00FF00" },
  { name: "Cyan", hex: "00FFFF" },
  { name: "Magenta", hex: "FF00FF" },
  { name: "Blue", hex: "00B0F0" },
  { name: "Red", hex: "FF0000" },
  { name: "Gray", hex: "BFBFBF" },
  { name: "Lime", hex: "C4F000" },
];

export const ALIGNMENTS: readonly { value: Alignment; title: string }[] = [
  { value: "left", title: "Align left" },
  { value: "center", title: "Align center" },
  { value: "right", title: "Align right" },
  { value: "both", title: "Justify" },
];

export const TABLE_GRID = { columns: 8, rows: 10 } as const;

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

export function fontSizeCommand(points: number): FormatCommand {
  return { type: "fontSize", value: points * 2 };
}

/** The size the toolbar shows for a selection's half-points, in whole points; none when unknown. */
export function shownFontSize(halfPoints: number | undefined): number | null {
  if (halfPoints === undefined || !Number.isFinite(halfPoints) || halfPoints <= 0) return null;
  return Math.round(halfPoints / 2);
}

/** The alignment shown pressed: a paragraph without one is left-aligned. */
export function shownAlignment(f: SelectionFormatting): string {
  return f.alignment || "left";
}

export function textColourCommand(hex: string): FormatCommand {
  return { type: "textColor", value: { rgb: hex } };
}

/** A highlight pick; "No highlight" takes the highlight away. */
export function highlightCommand(hex: string | null): FormatCommand {
  return { type: "highlightColor", value: hex ?? "none" };
}

export function styleCommand(styleId: string): FormatCommand {
  return { type: "applyStyle", value: styleId };
}

/** The paragraph styles the style list offers, in the document's order. */
export function paragraphStyles(styles: readonly DocumentStyle[] | undefined): DocumentStyle[] {
  return (styles ?? []).filter((s) => s.type === "paragraph" && !s.hidden);
}

/** The label of the style drop-down: the style's name, else its id, else "Normal". */
export function styleLabel(
  styleId: string | undefined,
  styles: readonly DocumentStyle[] | undefined,
): string {
  if (!styleId) return "Normal";
  const style = styles?.find((s) => s.styleId === styleId);
  return style?.name || styleId;
}

/** A zoom stepped or set, rounded to hundredths and kept within 0.5..2. */
export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  const rounded = Math.round(zoom * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}

export function stepZoom(zoom: number, direction: 1 | -1): number {
  return clampZoom(zoom + direction * ZOOM_STEP);
}

export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

/** The text under the table grid while a cell is hovered. */
export function tableGridLabel(hover: { rows: number; columns: number } | null): string {
  return hover ? `${hover.rows} × ${hover.columns}` : "Insert table";
}
