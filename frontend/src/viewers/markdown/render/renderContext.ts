// What a rendered block needs from the document around it: where the document lives (for its
// relative images and links), how to open a linked file and jump to a source line, the document's
// headings (a table of contents, ids that match across blocks), and the link and footnote
// definitions made anywhere in the document.

import { createContext } from "react";
import type { SourceHeading } from "../headings";

export type Definition = { url: string; title: string | null };

export type RenderContext = {
  documentPath: string | null;
  onOpenPath?(path: string): void;
  onSourceJump?(line: number): void;
  /** The document's headings of depth 1 to 3. */
  sourceHeadings: readonly SourceHeading[];
  /** Link definitions of the whole document, by normalised identifier. */
  definitions?: ReadonlyMap<string, Definition>;
  /** The number of each footnote of the whole document, by identifier (in order of first definition). */
  footnoteNumbers?: ReadonlyMap<string, number>;
};

export const EMPTY_CONTEXT: RenderContext = { documentPath: null, sourceHeadings: [] };

export const RenderContextValue = createContext<RenderContext>(EMPTY_CONTEXT);

/**
 * Definition lines that make the document's labels known to the parse of one block: a block read
 * alone would take "[label]" for plain text when its definition stands in another block.
 */
export function definitionLines(ctx: Pick<RenderContext, "definitions" | "footnoteNumbers">): string {
  const lines: string[] = [];
  // Identifiers keep the escapes of the label they came from, so written back they name themselves.
  for (const id of ctx.definitions?.keys() ?? []) lines.push(`[${id}]: #`);
  for (const id of ctx.footnoteNumbers?.keys() ?? []) lines.push(`[^${id}]: x`);
  return lines.join("\n\n");
}
