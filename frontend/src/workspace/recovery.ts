// The snapshot of unsaved work that crosses an installer update: building it from the open tabs
// before the old program goes, and laying it back over the tabs of the new one.

import { bytesToBase64, type Fingerprint, type OpenDocument } from "../hostBridge";
import { isUntitledPath, type DocumentFormat, type ViewMode } from "../paths";
import type { HtmlPageBuffer } from "./documentStore";
import type { ImageExport, ImageExportFormat } from "./documentSaver";
import { untitledNumber } from "./startup";

export const DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

export type RecoveryDocument = {
  path: string;
  displayName: string;
  format: DocumentFormat;
  content: string;
  lastView?: ViewMode;
  viewMeta?: unknown;
  lossy?: boolean;
  encoding?: string;
  fingerprint?: Fingerprint;
};

export type RecoveryEntry = {
  document: RecoveryDocument;
  view?: string;
  binary?: { base64: string; mime: string };
  editedText?: string;
  htmlPages?: Record<string, HtmlPageBuffer>;
};

export type RecoverySnapshot = { version: 1; activePath: string | null; documents: RecoveryEntry[] };

/** The snapshot in a stored text: a JSON object of version 1 with a list of documents; else null. */
export function parseRecoverySnapshot(text: unknown): RecoverySnapshot | null {
  if (typeof text !== "string" || !text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== 1 || !Array.isArray(v.documents)) return null;
  return {
    version: 1,
    activePath: typeof v.activePath === "string" ? v.activePath : null,
    documents: v.documents as RecoveryEntry[],
  };
}

// ---- Building ----------------------------------------------------------------------------------------

export type SnapshotSource = {
  openDocs: readonly OpenDocument[];
  activePath: string | null;
  viewOf(path: string): ViewMode | undefined;
  isDirty(doc: OpenDocument): boolean;
  editOf(path: string): string | undefined;
  pagesOf(entry: string): ReadonlyMap<string, HtmlPageBuffer> | undefined;
  /** The Word pane's current bytes; undefined when no pane registered a saver. */
  docxBytes(path: string): Promise<ArrayBuffer | Uint8Array | null> | undefined;
  /** The image viewer's export; undefined when no viewer registered a saver. */
  imageExport(path: string, format: ImageExportFormat): Promise<ImageExport | null> | undefined;
  exportFormatOf(path: string): ImageExportFormat | null;
};

function recoveryDocument(doc: OpenDocument): RecoveryDocument {
  const out: RecoveryDocument = {
    path: doc.path,
    displayName: doc.displayName,
    format: doc.format,
    content: doc.content,
  };
  if (isUntitledPath(doc.path)) return out;
  if (doc.lastView !== undefined) out.lastView = doc.lastView;
  if (doc.viewMeta !== undefined && doc.viewMeta !== null) out.viewMeta = doc.viewMeta;
  out.lossy = doc.lossy;
  if (doc.encoding) out.encoding = doc.encoding;
  if (doc.fingerprint) out.fingerprint = doc.fingerprint;
  return out;
}

const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;

/**
 * The bytes a tab itself holds when its viewer never mounted to give them: a Word document restored
 * or created here keeps its base64 as its content, an image restored here its data URL. A document
 * opened from a file holds nothing (its bytes are on disk, behind a stream URL).
 */
function heldBytes(doc: OpenDocument): { base64: string; mime: string } | null {
  if (doc.format === "docx")
    return doc.content && !doc.assetUrl ? { base64: doc.content, mime: DOCX_MIME } : null;
  if (doc.format === "image") {
    const m = DATA_URL.exec(doc.content);
    return m && m[2] ? { base64: m[2], mime: m[1] } : null;
  }
  return null;
}

const bytesOf = (b: ArrayBuffer | Uint8Array) => (b instanceof Uint8Array ? b : new Uint8Array(b));

/** The snapshot of every dirty tab, in tab order. Throws "Could not preserve {name}." when bytes are missing. */
export async function buildRecoverySnapshot(src: SnapshotSource): Promise<RecoverySnapshot> {
  const documents: RecoveryEntry[] = [];
  for (const doc of src.openDocs) {
    if (!src.isDirty(doc)) continue;
    const entry: RecoveryEntry = { document: recoveryDocument(doc) };
    const view = src.viewOf(doc.path);
    if (view) entry.view = view;
    const lost = new Error(`Could not preserve ${doc.displayName}.`);
    if (doc.format === "docx") {
      const asked = src.docxBytes(doc.path);
      const bytes = asked ? await asked : null;
      if (bytes && bytes.byteLength > 0)
        entry.binary = { base64: bytesToBase64(bytesOf(bytes)), mime: DOCX_MIME };
      else if (!asked && heldBytes(doc)) entry.binary = heldBytes(doc)!;
      else throw lost;
    } else if (doc.format === "image") {
      const asked = src.imageExport(doc.path, src.exportFormatOf(doc.path) ?? "png");
      const exported = asked ? await asked : null;
      if (exported && exported.buffer.byteLength > 0)
        entry.binary = { base64: bytesToBase64(bytesOf(exported.buffer)), mime: exported.mime };
      else if (!asked && heldBytes(doc)) entry.binary = heldBytes(doc)!;
      else throw lost;
    } else {
      entry.editedText = src.editOf(doc.path) ?? doc.content;
      const pages = doc.format === "html" ? src.pagesOf(doc.path) : undefined;
      if (pages && pages.size > 0) entry.htmlPages = Object.fromEntries(pages);
    }
    documents.push(entry);
  }
  return { version: 1, activePath: src.activePath, documents };
}

// ---- Restoring ---------------------------------------------------------------------------------------

/** A document as the restored tab holds it: binary documents carry their bytes as their content. */
export function restoredDocument(entry: RecoveryEntry): OpenDocument {
  const d = entry.document;
  if (!d || typeof d.path !== "string") throw new Error("Recovery data is missing for a document.");
  const name = typeof d.displayName === "string" ? d.displayName : d.path;
  let content = typeof d.content === "string" ? d.content : "";
  if (d.format === "docx" || d.format === "image") {
    const b = entry.binary;
    const complete =
      b && typeof b.base64 === "string" && b.base64 && (d.format === "docx" || typeof b.mime === "string");
    if (!complete) throw new Error(`Recovery data is missing for ${name}.`);
    content = d.format === "docx" ? b.base64 : `data:${b.mime};base64,${b.base64}`;
  }
  return {
    path: d.path,
    displayName: name,
    format: d.format,
    content,
    lastView: d.lastView,
    viewMeta: d.viewMeta,
    lossy: d.lossy === true,
    encoding: typeof d.encoding === "string" ? d.encoding : "UTF-8",
    fingerprint: d.fingerprint ?? { mtimeMs: 0, size: 0 },
  };
}

export type RestoreTarget = {
  openDocs(): readonly OpenDocument[];
  activePath(): string | null;
  editOf(path: string): string | undefined;
  /** Puts the document in the tab of its path (keeping the tab) or appends a tab. */
  placeTab(doc: OpenDocument): void;
  setEdit(path: string, text: string): void;
  setPages(entry: string, pages: Map<string, HtmlPageBuffer>): void;
  setView(path: string, view: ViewMode): void;
  markDocxDirty(path: string): void;
  markImageDirty(path: string): void;
  storeFingerprint(path: string, fingerprint: Fingerprint): void;
  /** The next untitled number, and raising it past one in use. */
  nextUntitled(): number;
  bumpUntitledPast(n: number): void;
};

const VIEWS: ReadonlySet<string> = new Set(["preview", "source", "interactive"]);

/**
 * Lays a snapshot over the tabs; answers the path to activate. Every entry is checked before any tab
 * changes, so a snapshot with missing data changes nothing (and throws its message).
 */
export function applyRecoverySnapshot(snapshot: RecoverySnapshot, t: RestoreTarget): string | null {
  const prepared = snapshot.documents.map((entry) => ({ entry, doc: restoredDocument(entry) }));

  for (const { doc } of prepared) {
    const n = untitledNumber(doc.path);
    if (n !== null) t.bumpUntitledPast(n);
  }

  const restoredPaths: string[] = [];
  let activePath = snapshot.activePath;
  for (const { entry, doc: restored } of prepared) {
    let doc = restored;
    const open = t.openDocs().find((d) => d.path === doc.path);
    // An untitled tab already open under the same number is another document unless it holds the
    // same text (the draft kept beside the snapshot): that one is taken over, any other keeps its
    // place and the snapshot's document gets a number of its own.
    if (open && isUntitledPath(doc.path)) {
      const same = open.format === doc.format && (t.editOf(open.path) ?? open.content) === entry.editedText;
      if (!same) {
        const n = t.nextUntitled();
        t.bumpUntitledPast(n);
        const path = `untitled:${n}`;
        if (activePath === doc.path) activePath = path;
        doc = { ...doc, path, displayName: `Untitled ${n}` };
      }
    }
    t.placeTab(doc);
    restoredPaths.push(doc.path);
    if (typeof entry.editedText === "string") t.setEdit(doc.path, entry.editedText);
    if (entry.htmlPages && typeof entry.htmlPages === "object")
      t.setPages(doc.path, new Map(Object.entries(entry.htmlPages)));
    if (typeof entry.view === "string" && VIEWS.has(entry.view)) t.setView(doc.path, entry.view as ViewMode);
    if (doc.format === "docx") t.markDocxDirty(doc.path);
    if (doc.format === "image") t.markImageDirty(doc.path);
    if (!isUntitledPath(doc.path) && entry.document.fingerprint)
      t.storeFingerprint(doc.path, entry.document.fingerprint);
  }

  if (activePath && restoredPaths.includes(activePath)) return activePath;
  if (t.activePath()) return null;
  return restoredPaths[0] ?? null;
}
