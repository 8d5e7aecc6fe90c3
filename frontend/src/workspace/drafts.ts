// Unsaved plain text kept in the browser view's storage, so that it outlives the window or a crash:
// the text of untitled documents, and the edits of file-backed documents together with the file text
// they were made against. Writes are held back 400 ms so fast typing writes at most once per interval.
//
// Storage can refuse a write (quota, private mode). Such a draft is remembered as not stored, so that
// closing the window can tell work that would be lost from work that will come back.

import { draftKey, fileDraftKey, parseFileDraftRecord, type FileDraftRecord } from "../keysAndEvents";
import { readStored, removeStored, writeStored } from "../storage";

export const DRAFT_WRITE_DELAY_MS = 400;
/**
 * The largest draft tried, in characters (a file draft counts its base and its text). The browser
 * view's storage holds a few megabytes; a larger draft is known to be refused without spending the
 * time to serialise it.
 */
export const MAX_DRAFT_CHARS = 2_000_000;

export type { FileDraftRecord };

export type Drafts = {
  readDraft(path: string): string | null;
  /** Answers whether the storage took it. */
  writeDraft(path: string, text: string): boolean;
  deleteDraft(path: string): void;
  scheduleDraft(path: string, text: string): void;
  readFileDraft(path: string): FileDraftRecord | null;
  /** Answers whether the storage took it; a refusal leaves the edit in memory only. */
  writeFileDraft(path: string, record: FileDraftRecord): boolean;
  deleteFileDraft(path: string): void;
  scheduleFileDraft(path: string, record: FileDraftRecord): void;
  flushDraftsFor(path: string): void;
  flushAllDrafts(): void;
  /** Paths whose latest draft the storage refused (and that no later write or delete has settled). */
  unstoredDraftPaths(): string[];
};

type Timer = ReturnType<typeof setTimeout>;

export function createDrafts(delayMs = DRAFT_WRITE_DELAY_MS, maxChars = MAX_DRAFT_CHARS): Drafts {
  const pendingDrafts = new Map<string, { timer: Timer; text: string }>();
  const pendingFileDrafts = new Map<string, { timer: Timer; record: FileDraftRecord }>();
  // Keyed by storage key, so an untitled draft and a file draft of one path never mix.
  const refused = new Set<string>();

  const note = (key: string, ok: boolean) => {
    if (ok) refused.delete(key);
    else refused.add(key);
    return ok;
  };

  const writeDraft = (path: string, text: string) => {
    const key = draftKey(path);
    return note(key, text.length <= maxChars && writeStored(key, text));
  };
  const writeFileDraft = (path: string, record: FileDraftRecord) => {
    const key = fileDraftKey(path);
    if (record.base.length + record.text.length > maxChars) {
      // An older, smaller draft would bring back stale text: it goes.
      removeStored(key);
      return note(key, false);
    }
    return note(key, writeStored(key, JSON.stringify({ base: record.base, text: record.text })));
  };

  const cancelDraft = (path: string) => {
    const p = pendingDrafts.get(path);
    if (p) clearTimeout(p.timer);
    pendingDrafts.delete(path);
  };
  const cancelFileDraft = (path: string) => {
    const p = pendingFileDrafts.get(path);
    if (p) clearTimeout(p.timer);
    pendingFileDrafts.delete(path);
  };

  const flushDraftsFor = (path: string) => {
    const d = pendingDrafts.get(path);
    if (d) {
      cancelDraft(path);
      writeDraft(path, d.text);
    }
    const f = pendingFileDrafts.get(path);
    if (f) {
      cancelFileDraft(path);
      writeFileDraft(path, f.record);
    }
  };

  return {
    readDraft: (path) => readStored(draftKey(path)),
    writeDraft,
    deleteDraft(path) {
      cancelDraft(path);
      removeStored(draftKey(path));
      refused.delete(draftKey(path));
    },
    scheduleDraft(path, text) {
      cancelDraft(path);
      const timer = setTimeout(() => {
        pendingDrafts.delete(path);
        writeDraft(path, text);
      }, delayMs);
      pendingDrafts.set(path, { timer, text });
    },
    readFileDraft: (path) => parseFileDraftRecord(readStored(fileDraftKey(path))),
    writeFileDraft,
    deleteFileDraft(path) {
      cancelFileDraft(path);
      removeStored(fileDraftKey(path));
      refused.delete(fileDraftKey(path));
    },
    scheduleFileDraft(path, record) {
      cancelFileDraft(path);
      const timer = setTimeout(() => {
        pendingFileDrafts.delete(path);
        writeFileDraft(path, record);
      }, delayMs);
      pendingFileDrafts.set(path, { timer, record });
    },
    flushDraftsFor,
    flushAllDrafts() {
      for (const path of new Set([...pendingDrafts.keys(), ...pendingFileDrafts.keys()]))
        flushDraftsFor(path);
    },
    unstoredDraftPaths() {
      const paths: string[] = [];
      for (const key of refused) {
        if (key.startsWith(fileDraftKey(""))) paths.push(key.slice(fileDraftKey("").length));
        else paths.push(key.slice(draftKey("").length));
      }
      return paths;
    },
  };
}

/** The page's drafts. */
export const drafts: Drafts = createDrafts();

export const {
  readDraft,
  writeDraft,
  deleteDraft,
  scheduleDraft,
  readFileDraft,
  writeFileDraft,
  deleteFileDraft,
  scheduleFileDraft,
  flushDraftsFor,
  flushAllDrafts,
} = drafts;

/**
 * Writes every pending draft when the page is hidden or about to unload, so text typed just before
 * the window closes is kept; `before` has the editors write what they still hold first. Answers the
 * function that removes the listeners.
 */
export function flushDraftsWhenHidden(d: Drafts = drafts, before?: () => void): () => void {
  if (typeof window === "undefined") return () => {};
  const flush = () => {
    before?.();
    d.flushAllDrafts();
  };
  const onVisibility = () => {
    if (document.visibilityState === "hidden") flush();
  };
  window.addEventListener("pagehide", flush);
  window.addEventListener("beforeunload", flush);
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    window.removeEventListener("pagehide", flush);
    window.removeEventListener("beforeunload", flush);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
