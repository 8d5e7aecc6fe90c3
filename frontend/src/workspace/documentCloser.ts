// Closing, reopening and reloading: asks before a dirty tab closes, chooses the next active tab, tears
// down everything a closed tab owned (edits, drafts, grants of linked HTML pages and MDX imports, view
// state), keeps the recently closed tabs for reopening, and decides after an outside change whether a
// tab is re-read silently or the user is asked.

import { isUntitledPath, type Fingerprint, type OpenDocument } from "../hostBridge";
import type { DocumentSaver } from "./documentSaver";
import { TEXT, sameFingerprint, withoutPath, type ClosedTab, type SessionCore } from "./sessionCore";
import { isWebPath } from "../urls";

export const CLOSED_TAB_LIMIT = 10;

/**
 * The tab to show after closing one: the most recently activated other tab that is still open, else
 * the right neighbour, else the left one, else the first remaining tab; null when none remains.
 */
export function pickNextActiveTab(
  docs: readonly OpenDocument[],
  closing: string,
  activationOrder: readonly string[],
): string | null {
  const rest = docs.filter((d) => d.path !== closing);
  if (rest.length === 0) return null;
  const open = new Set(rest.map((d) => d.path));
  for (let i = activationOrder.length - 1; i >= 0; i--) {
    const p = activationOrder[i];
    if (p !== closing && open.has(p)) return p;
  }
  const idx = docs.findIndex((d) => d.path === closing);
  if (idx >= 0) {
    if (idx + 1 < docs.length) return docs[idx + 1].path;
    if (idx - 1 >= 0) return docs[idx - 1].path;
  }
  return rest[0].path;
}

/** What the closer needs of the opening half of the session. */
export type CloserOpener = {
  openLiveUrl(url: string): void;
  /** Reads a file into its tab; a failure is thrown. */
  openOrThrow(path: string): Promise<void>;
};

export type DocumentCloser = ReturnType<typeof createDocumentCloser>;

export function createDocumentCloser(core: SessionCore, saver: DocumentSaver, opener: CloserOpener) {
  const { deps, store, viewState, drafts, host, fingerprints, refs } = core;
  const { docOf, isDirty, activate, setState, releaseGrant } = core;

  const dropKey = <V>(m: ReadonlyMap<string, V>, path: string): ReadonlyMap<string, V> => {
    if (!m.has(path)) return m;
    const next = new Map(m);
    next.delete(path);
    return next;
  };

  const teardownDoc = (path: string, doc: OpenDocument) => {
    if (isUntitledPath(path)) drafts.deleteDraft(path);
    else {
      drafts.deleteFileDraft(path);
      refs.closedTabs = refs.closedTabs.filter((c) => c.path !== path);
      if (doc.format === "web" && doc.web) {
        refs.closedTabs.push({ path, url: doc.web.url });
        if (refs.closedTabs.length > CLOSED_TAB_LIMIT) refs.closedTabs.shift();
      } else {
        refs.closedTabs.push({ path });
        const dropped: ClosedTab[] = [];
        while (refs.closedTabs.length > CLOSED_TAB_LIMIT) dropped.push(refs.closedTabs.shift()!);
        for (const c of dropped) if (c.url === undefined) releaseGrant(c.path);
      }
    }
    fingerprints.delete(path);
    core.dropConflict(path);
    saver.forget(path);
    viewState.dropViewState(path);
    core.setEdit(path, undefined);
    store.setDocxDirty((s) => withoutPath(s, path));
    store.setImageDirty((s) => withoutPath(s, path));
    const pages = store.htmlPages().get(path);
    if (pages) {
      store.writeHtmlPages((m) => {
        const next = new Map(m);
        next.delete(path);
        return next;
      });
      for (const page of pages.keys()) if (page !== path) releaseGrant(page);
    }
    for (const imported of store.forgetMdxGrants(path)) releaseGrant(imported);
    store.setHtmlActivePage((m) => dropKey(m, path));
    store.setHtmlApplyNonce((m) => dropKey(m, path));
  };

  const doClose = (path: string) => {
    const doc = docOf(path);
    if (!doc) return;
    const next = pickNextActiveTab(store.openDocs(), path, refs.activationOrder);
    const wasActive = store.activePath() === path;
    core.removeTab(path);
    if (wasActive) {
      if (next) activate(next);
      else store.setActivePath(null);
    }
    teardownDoc(path, doc);
  };

  const requestClose = (path: string) => {
    store.flushPendingEdits();
    const doc = docOf(path);
    if (!doc) return;
    if (!isDirty(doc)) return doClose(path);
    if (doc.format === "docx" && store.activePath() !== path) activate(path);
    if (doc.format === "html" && deps.html)
      return setState({ htmlConfirm: { entryPath: path, mode: "close" } });
    setState({ confirmClose: path });
  };

  const closeAll = () => {
    store.flushPendingEdits();
    const dirty: OpenDocument[] = [];
    for (const doc of store.openDocs()) {
      if (isDirty(doc)) dirty.push(doc);
      else {
        core.removeTab(doc.path);
        teardownDoc(doc.path, doc);
      }
    }
    if (dirty.length > 0) {
      activate(dirty[0].path);
      requestClose(dirty[0].path);
    } else store.setActivePath(null);
  };

  const confirmSave = async () => {
    const path = core.getState().confirmClose;
    const doc = path ? docOf(path) : null;
    setState({ confirmClose: null });
    if (!doc) return;
    let saved: string | null = null;
    if (doc.format === "docx") {
      if (isUntitledPath(doc.path)) saved = await saver.onDocxSaveAs(doc);
      else {
        const bytes = await saver.docxBytes(doc.path);
        if (bytes && (await saver.onDocxSave(doc.path, bytes))) saved = doc.path;
      }
    } else saved = await saver.saveDoc(doc);
    const after = saved ? docOf(saved) : null;
    if (after && !isDirty(after)) doClose(saved!);
  };

  const confirmDontSave = () => {
    const path = core.getState().confirmClose;
    setState({ confirmClose: null });
    if (path) doClose(path);
  };

  const reopenLastClosed = async () => {
    const entry = refs.closedTabs.pop();
    if (!entry) return;
    if (entry.url !== undefined) return opener.openLiveUrl(entry.url);
    if (docOf(entry.path)) return activate(entry.path);
    // The entry keeps holding the grant until the tab has taken it over.
    refs.closedTabs.push(entry);
    try {
      await opener.openOrThrow(entry.path);
    } catch {
      deps.toast(TEXT.reopenFailed, "info");
    } finally {
      refs.closedTabs = refs.closedTabs.filter((c) => c !== entry);
      releaseGrant(entry.path);
    }
  };

  // ---- outside changes
  const applyReload = async (path: string) => {
    const doc = docOf(path);
    if (!doc || isWebPath(path)) return;
    try {
      const read = await host.readDocument(path);
      if (!docOf(path)) return;
      core.storeFingerprint(read.path, read.fingerprint);
      core.replaceTab(path, read);
      core.dropConflict(path);
      // Every kind of unsaved change goes: the tab shows the file again.
      core.setEdit(path, undefined);
      store.setDocxDirty((s) => withoutPath(s, path));
      store.setImageDirty((s) => withoutPath(s, path));
      drafts.deleteFileDraft(path);
      saver.cancelAutosave(path);
    } catch {
      deps.toast(TEXT.reloadFailed, "info");
    }
  };

  const reload = async (path: string, options: { force?: boolean } = {}) => {
    if (isWebPath(path)) return;
    if (!options.force && core.selfSaved.has(path)) {
      // Most likely the program's own write; the fingerprint tells once the write is done.
      core.afterSelfSave(path, () => void reload(path));
      return;
    }
    let disk: Fingerprint | null = null;
    const known = fingerprints.get(path);
    if (!options.force && known) {
      try {
        disk = await host.getFileFingerprint(path);
      } catch {
        disk = null;
      }
      if (disk && sameFingerprint(disk, known)) return;
    }
    const doc = docOf(path);
    if (doc) {
      if (isDirty(doc)) core.raiseConflict(path, disk);
      else await applyReload(path);
    } else await deps.html?.reloadSubpage(path);
  };

  /** "Keep my changes": the on-disk change is accepted as seen, so the next save writes this version. */
  const keepMine = (path: string) => {
    const seen = core.conflictSeen.get(path);
    if (seen) fingerprints.set(path, seen);
    core.dropConflict(path);
  };

  const reloadFromDisk = async (path: string) => {
    await applyReload(path);
  };

  return {
    requestClose,
    doClose,
    teardownDoc,
    closeAll,
    confirmSave,
    confirmDontSave,
    reopenLastClosed,
    reload,
    applyReload,
    keepMine,
    reloadFromDisk,
  };
}
