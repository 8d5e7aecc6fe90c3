// The open tabs of the window, the active one, and every kind of unsaved edit. Text edits live in a
// mutable map outside the render cycle, so typing never re-renders the workspace: editors write to it
// live and the few readers that care (title, status bar, autosave) subscribe per path.

import { useEffect, useState, useSyncExternalStore } from "react";
import type { OpenDocument } from "../hostBridge";

import type { EditorText, HtmlPageBuffer } from "../viewers/contract";
import type { TextPieces } from "../textPieces";

export type { HtmlPageBuffer };

/** An editor's text as pieces, with the path of the tab it is in. */
export type TabEditorText = EditorText & { path: string };

/** Entry path to page path to buffer. */
export type HtmlPages = Map<string, Map<string, HtmlPageBuffer>>;

export const EDIT_NOTIFY_DELAY_MS = 90;
/**
 * What only shows an edit (the counts, the unsaved marks, the titles) hears of typing as it starts
 * and again once it pauses this long: redrawn between keys typed 100 ms apart, it would hold the next.
 */
export const EDIT_PAUSE_MS = 300;

export type EditListenOptions = { late?: boolean };
export const HTML_PAGES_PUBLISH_DELAY_MS = 300;

/** What a render of the workspace shows; a new record whenever any of it changes. */
export type StoreSnapshot = {
  readonly openDocs: readonly OpenDocument[];
  readonly activePath: string | null;
  readonly docxDirty: ReadonlySet<string>;
  readonly imageDirty: ReadonlySet<string>;
  readonly htmlPages: HtmlPages;
  readonly htmlActivePage: ReadonlyMap<string, string>;
  readonly htmlApplyNonce: ReadonlyMap<string, number>;
  /** Grows on every `writeEdits`, which forces one re-render. */
  readonly editsVersion: number;
};

type Updater<T> = T | ((old: T) => T);

function apply<T>(u: Updater<T>, old: T): T {
  return typeof u === "function" ? (u as (o: T) => T)(old) : u;
}

export type DocumentStore = {
  getSnapshot(): StoreSnapshot;
  subscribe(listener: () => void): () => void;

  openDocs(): readonly OpenDocument[];
  setOpenDocs(u: Updater<readonly OpenDocument[]>): void;
  activePath(): string | null;
  setActivePath(path: string | null): void;

  /** Edited text of each text document; absent when unchanged. Read it; write through the writers. */
  readonly edits: ReadonlyMap<string, string>;
  writeEdits(u: (old: Map<string, string>) => Map<string, string>): void;
  writeEditsLive(path: string, text: string): void;
  /**
   * A text document was edited and its editor writes the text later (once typing pauses): until then
   * the document counts as edited. Its editor's next write, or any write of the edits, ends that.
   */
  markEditPending(path: string): void;
  hasPendingEdit(path: string): boolean;
  subscribeEdits(path: string, callback: () => void, options?: EditListenOptions): () => void;
  getEditSnapshot(path: string): string | undefined;
  /**
   * An editor that writes its text some time after a keystroke registers here how to write it at
   * once, and how to hand over its text as pieces of its own (with the path it is of); the answer
   * unregisters it.
   */
  registerPendingEdit(flush: () => void, editorText?: () => TabEditorText | null): () => void;
  /**
   * The text of `path` as an editor of it hands it over in pieces, so that a save need not make it
   * one string first: the text the editor has not written yet, else, when `written` (the tab's text
   * as written) is the string the editor wrote last, that; null when no editor can.
   */
  editorTextOf(path: string, written: () => string): TextPieces | null;
  /**
   * Has every editor write the text it has not written yet. Whatever reads a tab's text outside a
   * render (saving, closing, the recovery snapshot, switching tabs or views) calls it first. Writing
   * edits from outside calls it too, so an editor's late write can never undo them.
   */
  flushPendingEdits(): void;

  docxDirty(): ReadonlySet<string>;
  setDocxDirty(u: Updater<ReadonlySet<string>>): void;
  imageDirty(): ReadonlySet<string>;
  setImageDirty(u: Updater<ReadonlySet<string>>): void;

  /** The current buffers (ahead of the rendered copy while a deferred publish is pending). */
  htmlPages(): HtmlPages;
  writeHtmlPages(u: (old: HtmlPages) => HtmlPages, options?: { immediate?: boolean }): void;
  htmlActivePage(): ReadonlyMap<string, string>;
  setHtmlActivePage(u: Updater<ReadonlyMap<string, string>>): void;
  htmlApplyNonce(): ReadonlyMap<string, number>;
  setHtmlApplyNonce(u: Updater<ReadonlyMap<string, number>>): void;

  /** Files granted for an MDX document's imports, by entry path. */
  mdxGrants(): ReadonlyMap<string, ReadonlySet<string>>;
  trackMdxGrant(entry: string, path: string): void;
  forgetMdxGrants(entry: string): ReadonlySet<string>;

  /** Cancels every pending timer. */
  dispose(): void;
};

type Timer = ReturnType<typeof setTimeout>;

/** Runs `fn` once the frame being drawn is on screen (at once where nothing is drawn). */
function afterPaint(fn: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(fn, 0));
  else setTimeout(fn, 0);
}

export function createDocumentStore(): DocumentStore {
  let snap: StoreSnapshot = {
    openDocs: [],
    activePath: null,
    docxDirty: new Set(),
    imageDirty: new Set(),
    htmlPages: new Map(),
    htmlActivePage: new Map(),
    htmlApplyNonce: new Map(),
    editsVersion: 0,
  };
  const listeners = new Set<() => void>();
  let edits = new Map<string, string>();
  const editSubscribers = new Map<string, Set<() => void>>();
  const lateSubscribers = new Map<string, Set<() => void>>();
  const liveTimers = new Map<string, Timer>();
  const lateTimers = new Map<string, Timer>();
  let htmlPagesNow: HtmlPages = snap.htmlPages;
  let publishTimer: Timer | null = null;
  const mdxGrants = new Map<string, Set<string>>();
  const pendingEdits = new Map<() => void, (() => TabEditorText | null) | undefined>();
  const unwritten = new Set<string>();
  let flushing = false;

  const publish = (patch: Partial<StoreSnapshot>) => {
    snap = { ...snap, ...patch };
    for (const l of [...listeners]) l();
  };

  const notifyLate = (path: string) => {
    for (const cb of [...(lateSubscribers.get(path) ?? [])]) cb();
  };
  const notifyEdits = (path: string) => {
    for (const cb of [...(editSubscribers.get(path) ?? [])]) cb();
    notifyLate(path);
  };
  const cancelLate = (path: string) => {
    const t = lateTimers.get(path);
    if (t !== undefined) clearTimeout(t);
    lateTimers.delete(path);
  };

  const cancelPublish = () => {
    if (publishTimer !== null) clearTimeout(publishTimer);
    publishTimer = null;
  };

  const store: DocumentStore = {
    getSnapshot: () => snap,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    openDocs: () => snap.openDocs,
    setOpenDocs(u) {
      const next = apply(u, snap.openDocs);
      if (next !== snap.openDocs) publish({ openDocs: next });
    },
    activePath: () => snap.activePath,
    setActivePath(path) {
      if (path !== snap.activePath) publish({ activePath: path });
    },

    get edits() {
      return edits;
    },
    writeEdits(u) {
      store.flushPendingEdits();
      const old = edits;
      const next = u(new Map(old));
      edits = next;
      unwritten.clear();
      for (const path of new Set([...editSubscribers.keys(), ...lateSubscribers.keys()])) {
        if (old.get(path) === next.get(path)) continue;
        cancelLate(path);
        const t = liveTimers.get(path);
        if (t !== undefined) clearTimeout(t);
        liveTimers.delete(path);
        notifyEdits(path);
      }
      publish({ editsVersion: snap.editsVersion + 1 });
    },
    writeEditsLive(path, text) {
      unwritten.delete(path);
      if (edits.get(path) !== text) {
        edits = new Map(edits);
        edits.set(path, text);
      }
      const t = liveTimers.get(path);
      if (t !== undefined) clearTimeout(t);
      liveTimers.set(
        path,
        setTimeout(() => {
          liveTimers.delete(path);
          for (const cb of [...(editSubscribers.get(path) ?? [])]) cb();
        }, EDIT_NOTIFY_DELAY_MS),
      );
      // The first key of a burst is told to the late readers after its paint, the rest at the pause.
      const late = lateTimers.get(path);
      if (late === undefined) afterPaint(() => notifyLate(path));
      else clearTimeout(late);
      lateTimers.set(
        path,
        setTimeout(() => {
          lateTimers.delete(path);
          notifyLate(path);
        }, EDIT_PAUSE_MS),
      );
    },
    markEditPending(path) {
      if (unwritten.has(path)) return;
      unwritten.add(path);
      // At once: the unsaved mark shows with the first keystroke, however long the write waits.
      notifyEdits(path);
    },
    hasPendingEdit: (path) => unwritten.has(path),
    subscribeEdits(path, callback, options = {}) {
      const all = options.late ? lateSubscribers : editSubscribers;
      let set = all.get(path);
      if (!set) all.set(path, (set = new Set()));
      set.add(callback);
      return () => {
        const s = all.get(path);
        if (!s) return;
        s.delete(callback);
        if (s.size === 0) all.delete(path);
      };
    },
    getEditSnapshot: (path) => edits.get(path),
    registerPendingEdit(flush, editorText) {
      pendingEdits.set(flush, editorText);
      return () => void pendingEdits.delete(flush);
    },
    editorTextOf(path, written) {
      if (flushing) return null;
      const answers = () => [...pendingEdits].map(([flush, answer]) => ({ flush, text: answer?.() ?? null }));
      if (!unwritten.has(path)) {
        const text = written();
        return answers().find((a) => a.text?.path === path && a.text.written === text)?.text?.text ?? null;
      }
      const found = answers().find((a) => a.text?.path === path && a.text.written === undefined);
      if (!found?.text) return null;
      // Whatever else waits to be written is written first, as for any read of the text; should
      // another editor of this document write it meanwhile, the pieces may be behind it.
      const before = edits.get(path);
      flushing = true;
      try {
        for (const flush of [...pendingEdits.keys()]) if (flush !== found.flush) flush();
      } finally {
        flushing = false;
      }
      return edits.get(path) === before && unwritten.has(path) ? found.text.text : null;
    },
    flushPendingEdits() {
      if (flushing) return;
      flushing = true;
      try {
        for (const flush of [...pendingEdits.keys()]) flush();
      } finally {
        flushing = false;
      }
    },

    docxDirty: () => snap.docxDirty,
    setDocxDirty(u) {
      const next = apply(u, snap.docxDirty);
      if (next !== snap.docxDirty) publish({ docxDirty: next });
    },
    imageDirty: () => snap.imageDirty,
    setImageDirty(u) {
      const next = apply(u, snap.imageDirty);
      if (next !== snap.imageDirty) publish({ imageDirty: next });
    },

    htmlPages: () => htmlPagesNow,
    writeHtmlPages(u, options = {}) {
      htmlPagesNow = u(htmlPagesNow);
      for (const entry of htmlPagesNow.keys()) notifyEdits(entry);
      if (options.immediate === false) {
        cancelPublish();
        publishTimer = setTimeout(() => {
          publishTimer = null;
          publish({ htmlPages: htmlPagesNow });
        }, HTML_PAGES_PUBLISH_DELAY_MS);
      } else {
        cancelPublish();
        publish({ htmlPages: htmlPagesNow });
      }
    },
    htmlActivePage: () => snap.htmlActivePage,
    setHtmlActivePage(u) {
      const next = apply(u, snap.htmlActivePage);
      if (next !== snap.htmlActivePage) publish({ htmlActivePage: next });
    },
    htmlApplyNonce: () => snap.htmlApplyNonce,
    setHtmlApplyNonce(u) {
      const next = apply(u, snap.htmlApplyNonce);
      if (next !== snap.htmlApplyNonce) publish({ htmlApplyNonce: next });
    },

    mdxGrants: () => mdxGrants,
    trackMdxGrant(entry, path) {
      if (entry === path) return;
      let set = mdxGrants.get(entry);
      if (!set) mdxGrants.set(entry, (set = new Set()));
      set.add(path);
    },
    forgetMdxGrants(entry) {
      const set = mdxGrants.get(entry) ?? new Set<string>();
      mdxGrants.delete(entry);
      return set;
    },

    dispose() {
      for (const t of [...liveTimers.values(), ...lateTimers.values()]) clearTimeout(t);
      liveTimers.clear();
      lateTimers.clear();
      cancelPublish();
    },
  };
  return store;
}

/** Renders its user whenever the store's rendered state changes. */
export function useStoreSnapshot(store: DocumentStore): StoreSnapshot {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

/** One store for the life of the component that creates it (the workspace). */
export function useDocumentStore(): { store: DocumentStore; snapshot: StoreSnapshot } {
  const [store] = useState(createDocumentStore);
  useEffect(() => () => store.dispose(), [store]);
  return { store, snapshot: useStoreSnapshot(store) };
}

/** The path of a tab's identity: its key, else its path. */
export function tabIdentity(doc: OpenDocument): string {
  return doc.tabKey ?? doc.path;
}
