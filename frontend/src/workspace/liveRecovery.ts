// The workspace as it stands, kept in the browser view's storage while the page runs. Every document
// frame runs in the page's web process, so a document script that never ends freezes the whole page;
// the host then offers to stop it, which ends that process, and loads the page again with the reason
// ("?recover=stopped", or "crashed" / "memory" when the process ended by itself). The page it loads
// puts the tabs back from this record, every unsaved text edit with them (HTML pages' drawer edits
// included), but not the document that was in front: that one opens again only when the user asks.

import type { OpenDocument } from "../hostBridge";
import { isUntitledPath, type ViewMode } from "../paths";
import type { HtmlPageBuffer } from "./documentStore";
import type { RecoveryEntry, RecoverySnapshot } from "./recovery";

export const LIVE_RECORD_INTERVAL_MS = 1000;
/** The largest record written, in characters; a larger one keeps the tabs but leaves edits to the drafts. */
export const MAX_LIVE_RECORD_CHARS = 4_000_000;

export type LiveTab = { path: string; url?: string };
/** A document held back after a recovery, until the user opens it again: kept for a recovery after it. */
export type HeldDocument = { tab: LiveTab; entry: RecoveryEntry | null };
export type LiveRecord = {
  version: 1;
  activePath: string | null;
  tabs: LiveTab[];
  snapshot: RecoverySnapshot;
  held?: HeldDocument[];
};

// The documents recoveries held back, while they are not open again.
let heldNow: HeldDocument[] = [];
export function setHeldDocuments(held: readonly HeldDocument[]): void {
  heldNow = [...held];
}
/** The user opened it again: it is no longer held. */
export function releaseHeld(path: string): void {
  heldNow = heldNow.filter((h) => h.tab.path !== path);
}

export type LiveSource = {
  openDocs: readonly OpenDocument[];
  activePath: string | null;
  isDirty(doc: OpenDocument): boolean;
  editOf(path: string): string | undefined;
  pagesOf(entry: string): ReadonlyMap<string, HtmlPageBuffer> | undefined;
  viewOf(path: string): ViewMode | undefined;
};

// Word documents and images hold their edits in their viewers, which only give them up asynchronously.
const TEXT_FORMATS: ReadonlySet<string> = new Set(["txt", "md", "mdx", "html"]);

/** The record of the tabs and of every dirty text document, in tab order. */
export function buildLiveRecord(src: LiveSource): LiveRecord {
  const tabs: LiveTab[] = src.openDocs.map((d) =>
    d.web ? { path: d.path, url: d.web.url } : { path: d.path },
  );
  const documents: RecoveryEntry[] = [];
  let chars = 0;
  for (const doc of src.openDocs) {
    if (!TEXT_FORMATS.has(doc.format) || !src.isDirty(doc)) continue;
    const editedText = src.editOf(doc.path) ?? doc.content;
    const pages = doc.format === "html" ? src.pagesOf(doc.path) : undefined;
    let size = doc.content.length + editedText.length;
    for (const page of pages?.values() ?? []) size += page.original.length + page.edited.length;
    if (chars + size > MAX_LIVE_RECORD_CHARS) continue;
    chars += size;
    const entry: RecoveryEntry = {
      document: {
        path: doc.path,
        displayName: doc.displayName,
        format: doc.format,
        content: doc.content,
        lossy: doc.lossy,
        encoding: doc.encoding,
        fingerprint: doc.fingerprint,
        ...(doc.lastView !== undefined ? { lastView: doc.lastView } : {}),
      },
      editedText,
    };
    const view = src.viewOf(doc.path);
    if (view) entry.view = view;
    if (pages && pages.size > 0) entry.htmlPages = Object.fromEntries(pages);
    documents.push(entry);
  }
  const held = heldNow.filter((h) => !src.openDocs.some((d) => d.path === h.tab.path));
  return {
    version: 1,
    activePath: src.activePath,
    tabs,
    snapshot: { version: 1, activePath: src.activePath, documents },
    ...(held.length ? { held } : {}),
  };
}

/** The record in a stored text, or null when there is none that can be read. */
export function parseLiveRecord(text: string | null): LiveRecord | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const r = v as Partial<LiveRecord>;
  if (r.version !== 1 || !Array.isArray(r.tabs) || !r.snapshot || !Array.isArray(r.snapshot.documents))
    return null;
  const tabs = r.tabs.filter(
    (t): t is LiveTab =>
      !!t && typeof t.path === "string" && (t.url === undefined || typeof t.url === "string"),
  );
  const held = (Array.isArray(r.held) ? r.held : [])
    .filter((h): h is HeldDocument => !!h && !!h.tab && typeof h.tab.path === "string")
    .map((h) => ({ tab: h.tab, entry: h.entry ?? null }));
  return {
    version: 1,
    activePath: typeof r.activePath === "string" ? r.activePath : null,
    tabs,
    snapshot: { version: 1, activePath: null, documents: r.snapshot.documents },
    ...(held.length ? { held } : {}),
  };
}

/** `hung`: the last run ended (killed, most likely) while its page did not answer. */
export type RecoveryReason = "stopped" | "crashed" | "memory" | "hung";

/** Why the host loaded the page again, from the page address's query; null for an ordinary start. */
export function recoveryReasonOf(search: string): RecoveryReason | null {
  const why = new URLSearchParams(search).get("recover");
  return why === "stopped" || why === "crashed" || why === "memory" || why === "hung" ? why : null;
}

/** What start-up does with a record: tabs to open again, the snapshot to lay back, and the one held back. */
export type LiveRestorePlan = {
  /** Tabs read again from their files or addresses, in tab order (untitled tabs come back from their drafts). */
  reopen: LiveTab[];
  /** The unsaved documents, without the one held back. */
  snapshot: RecoverySnapshot;
  /** Every tab path that comes back, in tab order. */
  order: string[];
  /** The document that was in front, then any held back before and not open since: each opened again only when the user asks. */
  held: HeldDocument[];
};

export function planLiveRestore(record: LiveRecord): LiveRestorePlan {
  const heldPath = record.activePath;
  const entries = new Map(record.snapshot.documents.map((e) => [e.document?.path, e]));
  const reopen: LiveTab[] = [];
  const order: string[] = [];
  let front: HeldDocument | null = null;
  for (const tab of record.tabs) {
    if (tab.path === heldPath) {
      front = { tab, entry: entries.get(tab.path) ?? null };
      continue;
    }
    order.push(tab.path);
    if (!entries.has(tab.path) && !isUntitledPath(tab.path)) reopen.push(tab);
  }
  // Those held back before and not opened since stay held, behind the one in front now.
  const earlier = (record.held ?? []).filter(
    (h) => h.tab.path !== heldPath && !record.tabs.some((t) => t.path === h.tab.path),
  );
  const held = front ? [front, ...earlier] : earlier;
  const documents = record.snapshot.documents.filter((e) => e.document?.path !== heldPath);
  return { reopen, snapshot: { version: 1, activePath: null, documents }, order, held };
}

/** The notice of a page put back: what happened, and to which document. */
export function recoveryNotice(reason: RecoveryReason, held: string | null): string {
  if (reason === "hung")
    return held
      ? `${held} kept the window from responding when Quillet last ran, so it was not opened again.`
      : "The window had stopped responding when Quillet last ran.";
  const what =
    reason === "stopped"
      ? held
        ? `${held} was stopped because it kept the window from responding.`
        : "The window's page was stopped because it had stopped responding."
      : reason === "memory"
        ? "The window's page ran out of memory and was loaded again."
        : "The window's page crashed and was loaded again.";
  const rest = held && reason !== "stopped" ? ` ${held}, which was in front, was not opened again.` : "";
  return `${what}${rest} Your other tabs and unsaved changes are back.`;
}
