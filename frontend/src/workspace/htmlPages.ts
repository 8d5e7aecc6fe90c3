// The page set of an HTML tab: the entry document (an ordinary tab whose text lives in the edits map)
// and the other local pages it links to, each held here as a buffer while the tab is open. The page
// set saves and discards them, re-reads them when they change on disk, and runs its two questions:
// which pages to save ("Unsaved pages" / "Save changes before closing?") and what to do with a page
// that changed on disk while edited. A page that changed on disk is never written over without the
// user's choice.

import * as bridge from "../hostBridge";
import { baseName, type Fingerprint, type OpenDocument } from "../hostBridge";
import { TEXT, savedNotice, type HtmlConfirm, type HtmlConflict, type ToastKind } from "./sessionCore";
import type { DocumentStore, HtmlPageBuffer, HtmlPages } from "./documentStore";

export type DirtyPage = { path: string; name: string; isEntry: boolean };

export type HtmlPagesHost = Pick<typeof bridge, "readDocument" | "writeDocument" | "getFileFingerprint">;

export type HtmlPagesDeps = {
  store: DocumentStore;
  host?: HtmlPagesHost;
  docOf(path: string): OpenDocument | null;
  /** The document save of a tab, without flushing its drafts; answers the path saved, or null. */
  saveDoc(doc: OpenDocument, options: { silent?: boolean }): Promise<string | null>;
  doClose(path: string): void;
  markSelfSaved(path: string): void;
  setError(message: string, name?: string, action?: "open" | "save"): void;
  scheduleAutosave(path: string): void;
  toast?(message: string, kind: ToastKind): void;
  getConfirm(): HtmlConfirm | null;
  setConfirm(value: HtmlConfirm | null): void;
  getConflict(): HtmlConflict | null;
  setConflict(value: HtmlConflict | null): void;
};

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string")
    return (err as { message: string }).message;
  return String(err);
}

function withBuffer(pages: HtmlPages, entry: string, page: string, buffer: HtmlPageBuffer): HtmlPages {
  const next = new Map(pages);
  const set = new Map(next.get(entry) ?? []);
  set.set(page, buffer);
  next.set(entry, set);
  return next;
}

function bufferOf(doc: OpenDocument): HtmlPageBuffer {
  return {
    original: doc.content,
    edited: doc.content,
    encoding: doc.encoding || "UTF-8",
    fingerprint: { ...doc.fingerprint },
  };
}

function fingerprintChanged(known: Fingerprint | undefined, disk: Fingerprint | null): boolean {
  return !!known && !!disk && (known.mtimeMs !== disk.mtimeMs || known.size !== disk.size);
}

export type HtmlPageSet = ReturnType<typeof createHtmlPages>;

export function createHtmlPages(deps: HtmlPagesDeps) {
  const { store } = deps;
  const host: HtmlPagesHost = deps.host ?? bridge;

  const buffers = (entry: string) => store.htmlPages().get(entry);
  const buffer = (entry: string, page: string) => buffers(entry)?.get(page);
  const write = (entry: string, page: string, b: HtmlPageBuffer, options?: { immediate?: boolean }) =>
    store.writeHtmlPages((m) => withBuffer(m, entry, page, b), options);

  const raiseApply = (entry: string) =>
    store.setHtmlApplyNonce((m) => new Map(m).set(entry, (m.get(entry) ?? 0) + 1));

  const dirtyPages = (entry: string): DirtyPage[] => {
    const out: DirtyPage[] = [];
    const doc = deps.docOf(entry);
    if (doc && (store.edits.get(entry) ?? doc.content) !== doc.content)
      out.push({ path: entry, name: baseName(entry), isEntry: true });
    for (const [path, b] of buffers(entry) ?? [])
      if (path !== entry && b.edited !== b.original) out.push({ path, name: baseName(path), isEntry: false });
    return out;
  };

  const ensurePage = async (entry: string, page: string) => {
    if (page === entry || buffer(entry, page)) return;
    try {
      const doc = await host.readDocument(page);
      // The tab may have closed meanwhile, or the page been buffered by a faster read.
      if (!deps.docOf(entry) || buffer(entry, page)) return;
      write(entry, page, bufferOf(doc));
    } catch (err) {
      deps.setError(messageOf(err));
    }
  };

  const setPageEdited = (entry: string, page: string, text: string) => {
    const b = buffer(entry, page);
    if (!b || b.edited === text) return;
    write(entry, page, { ...b, edited: text }, { immediate: false });
    deps.scheduleAutosave(entry);
  };

  const setActive = (entry: string, page: string) => {
    if (store.htmlActivePage().get(entry) === page) return;
    store.setHtmlActivePage((m) => new Map(m).set(entry, page));
  };

  const discardPage = (entry: string, page: string) => {
    if (page === entry) {
      store.writeEdits((m) => {
        m.delete(entry);
        return m;
      });
    } else {
      const b = buffer(entry, page);
      if (b && b.edited !== b.original) write(entry, page, { ...b, edited: b.original });
    }
    raiseApply(entry);
  };

  const savePage = async (
    entry: string,
    page: string,
    options: { silent?: boolean } = {},
  ): Promise<boolean> => {
    if (page === entry) {
      const doc = deps.docOf(entry);
      if (!doc) return false;
      const saved = await deps.saveDoc(doc, options);
      raiseApply(entry);
      return saved !== null;
    }
    const b = buffer(entry, page);
    if (!b) return false;
    if (b.edited === b.original) return true;
    try {
      const disk = await host.getFileFingerprint(page);
      if (fingerprintChanged(b.fingerprint, disk)) {
        deps.setConflict({ entryPath: entry, pagePath: page });
        return false;
      }
      const text = b.edited;
      deps.markSelfSaved(page);
      const encoding = await host.writeDocument(page, text, b.encoding);
      deps.markSelfSaved(page);
      const after = await host.getFileFingerprint(page);
      // Typing that arrived while the write ran stays as the edit, now against the written text.
      const now = buffer(entry, page) ?? b;
      write(entry, page, {
        original: text,
        edited: now.edited,
        encoding: encoding || b.encoding,
        fingerprint: after ?? b.fingerprint,
      });
      raiseApply(entry);
      const notice = savedNotice(baseName(page), b.encoding, encoding);
      if (!options.silent || notice.always) deps.toast?.(notice.text, notice.kind);
      return true;
    } catch (err) {
      deps.setError(messageOf(err), baseName(page), "save");
      return false;
    }
  };

  const saveAll = async (entry: string, options: { silent?: boolean } = {}): Promise<boolean> => {
    for (const page of dirtyPages(entry)) if (!(await savePage(entry, page.path, options))) return false;
    return true;
  };

  const discardAll = (entry: string) => {
    store.writeEdits((m) => {
      m.delete(entry);
      return m;
    });
    const set = buffers(entry);
    if (set && [...set.values()].some((b) => b.edited !== b.original))
      store.writeHtmlPages((m) => {
        const next = new Map(m);
        next.set(entry, new Map([...set].map(([p, b]) => [p, { ...b, edited: b.original }])));
        return next;
      });
    raiseApply(entry);
  };

  const onSaveShortcut = (entry: string) => {
    const dirty = dirtyPages(entry);
    if (dirty.length === 0) return void deps.toast?.(TEXT.nothingToSave(baseName(entry)), "info");
    if (dirty.length === 1) return void savePage(entry, dirty[0].path);
    deps.setConfirm({ entryPath: entry, mode: "save" });
  };

  // ---- the page-set question
  const takeConfirm = () => {
    const c = deps.getConfirm();
    deps.setConfirm(null);
    return c;
  };

  const saveCurrent = async () => {
    const c = takeConfirm();
    if (!c) return;
    const shown = store.htmlActivePage().get(c.entryPath) ?? c.entryPath;
    if ((await savePage(c.entryPath, shown)) && c.mode === "close") deps.doClose(c.entryPath);
  };

  const saveAllAnswer = async () => {
    const c = takeConfirm();
    if (!c) return;
    if ((await saveAll(c.entryPath)) && c.mode === "close") deps.doClose(c.entryPath);
  };

  const discardAllAnswer = () => {
    const c = takeConfirm();
    if (!c) return;
    discardAll(c.entryPath);
    if (c.mode === "close") deps.doClose(c.entryPath);
  };

  // ---- a page changed on disk
  const replaceFromDisk = async (entry: string, page: string): Promise<boolean> => {
    const doc = await host.readDocument(page);
    if (!buffer(entry, page)) return false;
    write(entry, page, bufferOf(doc));
    raiseApply(entry);
    return true;
  };

  const conflictReload = async () => {
    const c = deps.getConflict();
    deps.setConflict(null);
    if (!c) return;
    try {
      await replaceFromDisk(c.entryPath, c.pagePath);
    } catch (err) {
      deps.setError(messageOf(err));
    }
  };

  const conflictKeep = () => deps.setConflict(null);

  const reloadSubpage = async (path: string) => {
    const entry = [...store.htmlPages()].find(([e, set]) => e !== path && set.has(path))?.[0];
    if (entry === undefined) return;
    const b = buffer(entry, path)!;
    if (b.edited !== b.original) {
      deps.setConflict({ entryPath: entry, pagePath: path });
      return;
    }
    try {
      await replaceFromDisk(entry, path);
    } catch {
      // The page may be gone for a moment (an editor saving it); the next change brings it back.
    }
  };

  return {
    dirtyPages,
    /** The page an HTML tab shows (its entry until another is opened). */
    shownPage: (entry: string) => store.htmlActivePage().get(entry) ?? entry,
    ensurePage,
    setPageEdited,
    setActive,
    discardPage,
    savePage,
    saveAll,
    discardAll,
    onSaveShortcut,
    saveCurrent,
    saveAllAnswer,
    discardAllAnswer,
    cancelConfirm: () => deps.setConfirm(null),
    conflictReload,
    conflictKeep,
    reloadSubpage,
  };
}
