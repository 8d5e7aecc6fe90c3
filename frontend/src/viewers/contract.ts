// What the workspace and the viewers agree on, and nothing else: the savers and print handlers a viewer
// hands to the workspace, the properties the HTML viewer is given for its page set, and the small key
// helpers both use. A viewer depends only on this (and on shared code below it), never on the
// workspace, so each viewer folder can be read, tested and replaced on its own.

import type { Fingerprint } from "../hostBridge";
import type { ImageExportFormat } from "../bytes";
import type { TextPieces } from "../textPieces";

/**
 * An editor's text as pieces of its own: the text it has not written yet, or, with `written`, the
 * very string it wrote last.
 */
export type EditorText = { text: TextPieces; written?: string };

/**
 * Where an editor that writes its text some time after a keystroke registers how to write it at once
 * (`flush`), and how to hand its text over in pieces of its own (`editorText`, null when it cannot),
 * so that a save need not make it one string first. Answers the unregistering.
 */
export type RegisterPendingEdit = (flush: () => void, editorText?: () => EditorText | null) => () => void;

/** The encoded bytes of an image edit. */
export type ImageExport = { buffer: ArrayBuffer; extension: string; mime: string };

/** Registered by a Word pane: the document's current bytes, or null. */
export type DocxSaver = () => Promise<ArrayBuffer | Uint8Array | null>;

/**
 * Registered by an image viewer: the current edit encoded in a format, or null. For autosave it answers
 * null when only the export size is set: a size is applied by an explicit Save or Save As, never by a
 * save the user did not ask for.
 */
export type ImageSaver = (
  format?: ImageExportFormat,
  options?: { autosave?: boolean },
) => Promise<ImageExport | null>;

/** A PDF viewer's own printing; answers whether the print dialog opened. */
export type PdfPrintHandler = () => Promise<boolean>;

/** What a viewer says when its print dialog could not be opened. */
export const PRINT_FAILED = "Couldn't open print dialog";

/** One linked page of an HTML page set, held in memory while its entry's tab is open. */
export type HtmlPageBuffer = {
  original: string;
  edited: string;
  encoding: string;
  fingerprint?: Fingerprint;
};

/** The HTML viewer's page set and its operations, built by the workspace per entry path. */
export type HtmlRouterProps = {
  pageBuffers: ReadonlyMap<string, HtmlPageBuffer>;
  applyNonce: number;
  dirtyPagePaths: readonly string[];
  onEnsurePage(entry: string, page: string): void;
  onPageChange(entry: string, page: string, text: string): void;
  onSetActivePage(entry: string, page: string): void;
  onSavePage(entry: string, page: string): Promise<boolean>;
  /** The tab's Save command (Ctrl+S): one edited page is saved, several are asked about first. */
  onSaveShortcut(entry: string): void;
  onDiscardPage(entry: string, page: string): void;
  onReloadFromDisk(path: string, options?: { force?: boolean }): void;
  initialPreviewScrollY: number;
  onPreviewScroll(y: number): void;
};

const EDITABLE = "input, textarea, select, [contenteditable='true'], [contenteditable=''], .cm-editor";

/** Whether a key press's target lies inside something that takes typed text. */
export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return false;
  return el.closest(EDITABLE) !== null;
}
