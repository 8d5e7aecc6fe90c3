// Saving: a tab to its file, Save As under a new name (which moves the tab to the new path), the Word
// and image saves whose bytes come from the savers their viewers register here, and autosave.
//
// Files written by the program are never overwritten behind the user's back: before a document is
// written its file's fingerprint is compared with the one it was read with, and a difference raises
// that document's "changed on disk" question instead.

import {
  baseName,
  bytesToBase64,
  formatForPath,
  isUntitledPath,
  sanitizeFileName,
  untitledNameFromText,
  type OpenDocument,
} from "../hostBridge";
import { CANVAS_EXPORT_FAILED, isCompleteImage } from "../bytes";
import { tabIdentity } from "./documentStore";
import {
  TEXT,
  errorMessage,
  sameFingerprint,
  savedNotice,
  withPath,
  withoutPath,
  type SessionCore,
} from "./sessionCore";
import { isFilePath, isWebPath } from "../urls";

export const AUTOSAVE_DELAY_MS = 1000;

// ---- Types ------------------------------------------------------------------------------------------

import type { DocxSaver, ImageExport, ImageSaver } from "../viewers/contract";
import type { ImageExportFormat } from "../bytes";

export type { DocxSaver, ImageExport, ImageExportFormat, ImageSaver };

// ---- Pure helpers -----------------------------------------------------------------------------------

/** The image export format of a path: png, jpeg (jpg or jpeg) or webp; null for anything else. */
export function imageExportFormat(path: string): ImageExportFormat | null {
  const ext = baseName(path).split(".").pop()?.toLowerCase() ?? "";
  if (ext === "png") return "png";
  if (ext === "jpg" || ext === "jpeg") return "jpeg";
  if (ext === "webp") return "webp";
  return null;
}

/** The file a save dialog starts beside: the document's own, when it has one on disk. */
export function nearPathOf(doc: OpenDocument): string | undefined {
  return isFilePath(doc.path) ? doc.path : undefined;
}

/** The file name suggested for an untitled document: its first two words, else "untitled". */
export function untitledSaveName(text: string, ext: string): string {
  const name = sanitizeFileName(untitledNameFromText(text));
  return !name || name === "Untitled" ? `untitled.${ext}` : `${name}.${ext}`;
}

/** The suggested name of an edited image's copy. */
export function imageCopyName(path: string, format: ImageExportFormat | null): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot + 1) : "";
  if (format === "jpeg") return `${stem}-edited.${/^jpe?g$/i.test(ext) ? ext : "jpg"}`;
  if (format === "png" || format === "webp") return `${stem}-edited.${format}`;
  return `${stem}-edited.png`;
}

const toBytes = (b: ArrayBuffer | Uint8Array) => (b instanceof Uint8Array ? b : new Uint8Array(b));

// ---- The saver --------------------------------------------------------------------------------------

export type DocumentSaver = ReturnType<typeof createDocumentSaver>;

type Timer = ReturnType<typeof setTimeout>;

export function createDocumentSaver(core: SessionCore) {
  const { deps, store, viewState, library, drafts, host, log, fingerprints, refs } = core;
  const { docOf, editedText, textToSave, isDirty, activate } = core;
  /** Reports a save (or Save As) that did not write, naming the document. */
  const setError = (message: string, name?: string) => core.setError(message, name, "save");

  const autosaveTimers = new Map<string, Timer>();
  const docxSavers = new Map<string, DocxSaver>();
  // The changes each Word or image viewer has told of. A save marks its document clean only when no
  // change came while its bytes were taken and written: a later edit is not in the file and stays unsaved.
  const binaryChanges = new Map<string, number>();
  const changesOf = (path: string) => binaryChanges.get(path) ?? 0;
  const countChange = (path: string) => binaryChanges.set(path, changesOf(path) + 1);
  const imageSavers = new Map<string, ImageSaver>();

  // ---- own writes
  /**
   * Whether the file may be written: false, with the document's conflict raised, when it changed on
   * disk since it was read or last written here.
   */
  const mayOverwrite = async (path: string): Promise<boolean> => {
    const known = fingerprints.get(path);
    if (!known) return true;
    const disk = await host.getFileFingerprint(path);
    if (!disk || sameFingerprint(disk, known)) return true;
    core.raiseConflict(path, disk);
    return false;
  };

  /** Runs a write of the program's own, with the watcher's echo of it kept from looking like an outside change. */
  const ownWrite = async <T>(path: string, write: () => Promise<T>): Promise<T> => {
    core.markSelfSaved(path);
    try {
      return await write();
    } finally {
      core.markSelfSaved(path);
    }
  };

  const releaseReplacedBackingPath = (oldPath: string, newPath: string) => {
    if (oldPath === newPath || isUntitledPath(oldPath) || isWebPath(oldPath)) return;
    fingerprints.delete(oldPath);
    core.dropConflict(oldPath);
    drafts.deleteFileDraft(oldPath);
    core.releaseGrant(oldPath);
  };

  /** Keeps the drafts of a path in step with its edit after its text `written` became the file's. */
  const settleDraftsAfterWrite = (path: string, written: string) => {
    const now = store.edits.get(path);
    drafts.deleteDraft(path);
    if (now === undefined || now === written) drafts.deleteFileDraft(path);
    // Typed while the write ran: still unsaved, now against the text on disk.
    else drafts.scheduleFileDraft(path, { base: written, text: now });
  };

  // ---- saving to the document's own file
  const saveDoc = (
    doc: OpenDocument,
    options: { silent?: boolean; autosave?: boolean } = {},
  ): Promise<string | null> => core.once(`save:${doc.path}`, () => saveNow(doc, options));

  const saveNow = async (
    given: OpenDocument,
    options: { silent?: boolean; autosave?: boolean },
  ): Promise<string | null> => {
    const doc = docOf(given.path) ?? given;
    const start = core.perfNow();
    log.event("save:start", `${doc.format}:${doc.displayName}`);
    if (isWebPath(doc.path) || doc.format === "web") return null;
    // An image or Word document is written only when it was edited: writing it back unedited would
    // re-encode it for nothing (an image's lossy formats lose detail each time).
    if ((doc.format === "image" || doc.format === "docx") && !isUntitledPath(doc.path) && !isDirty(doc)) {
      if (!options.silent) deps.toast(TEXT.nothingToSave(baseName(doc.path)), "info");
      return doc.path;
    }
    try {
      if (doc.format === "image") {
        const format = imageExportFormat(doc.path);
        if (!format) return await saveImageAs(doc);
        const changes = changesOf(doc.path);
        const saver = imageSavers.get(doc.path);
        const exported = saver ? await saver(format, { autosave: options.autosave }) : null;
        if (!exported) return null;
        if (!(await mayOverwrite(doc.path))) return null;
        await writeImagePayload(doc.path, exported, format, changes);
        await showSavedImage(doc.path, changes);
        log.perf("save:image", start, doc.displayName);
        if (!options.silent) deps.toast(TEXT.saved(baseName(doc.path)), "success");
        return doc.path;
      }
      if (doc.format === "docx") {
        const changes = changesOf(doc.path);
        const bytes = await docxBytes(doc.path);
        if (!bytes) return null;
        if (isUntitledPath(doc.path)) return await saveDocxAs(doc, bytes);
        return (await saveDocxBytes(doc.path, bytes, changes)) ? doc.path : null;
      }
      if (isUntitledPath(doc.path)) return await saveTextAs(doc);

      // A file read with bytes its encoding could not decode holds replacement characters in their
      // place: written back without an edit, those bytes would be lost for nothing.
      if (doc.lossy && !isDirty(doc)) return doc.path;
      const source = textToSave(doc);
      // The file's fingerprint is asked while the text is on its way; a file changed on disk holds
      // the write back before it touches the file.
      let heldBack = false;
      const mayWrite = mayOverwrite(doc.path).then((ok) => {
        heldBack = !ok;
        return ok;
      });
      let written: string;
      try {
        written = await ownWrite(doc.path, () =>
          host.writeDocument(doc.path, source, doc.encoding, { mayWrite }),
        );
      } catch (err) {
        if (heldBack) return null;
        throw err;
      }
      // The string of what was written: made now, once it is on disk, and the same one the editor
      // writes as its edit when nothing was typed meanwhile.
      const text = source.text();
      store.flushPendingEdits();
      await core.refreshFingerprint(doc.path);
      store.setOpenDocs((docs) =>
        docs.map((d) => (d.path === doc.path ? { ...d, content: text, encoding: written || d.encoding } : d)),
      );
      // Only the text that was written counts as saved: the edit is left as it stands, so whatever
      // was typed while the write ran still differs from the new content and stays unsaved.
      settleDraftsAfterWrite(doc.path, text);
      log.perf("save:text", start, doc.displayName);
      const notice = savedNotice(baseName(doc.path), doc.encoding, written);
      if (!options.silent || notice.always) deps.toast(notice.text, notice.kind);
      return doc.path;
    } catch (err) {
      const message = errorMessage(err);
      setError(message, doc.displayName);
      log.perf("save:error", start, message);
      return null;
    }
  };

  // ---- Save As
  /**
   * Checks a Save As target against the other tabs: a tab already showing it must not be left beside
   * this one on the same file. A clean one gives way (the written text replaces what it showed); one
   * with unsaved work is brought forward instead, and nothing is written.
   */
  const claimTarget = (
    doc: OpenDocument,
    target: string,
  ): { ok: boolean; displaced: OpenDocument | null } => {
    const other = store.openDocs().find((d) => d.path === target && tabIdentity(d) !== tabIdentity(doc));
    if (!other) return { ok: true, displaced: null };
    if (isDirty(other)) {
      activate(other.path);
      setError(TEXT.targetOpenElsewhere(baseName(target)), doc.displayName);
      return { ok: false, displaced: other };
    }
    return { ok: true, displaced: other };
  };

  /** Removes a clean tab whose file another tab now holds; its grant stays with that tab. */
  const foldDisplacedTab = (other: OpenDocument | null) => {
    if (!other) return;
    store.setOpenDocs((docs) => docs.filter((d) => tabIdentity(d) !== tabIdentity(other)));
    refs.activationOrder = refs.activationOrder.filter((p) => p !== other.path);
    store.setDocxDirty((s) => withoutPath(s, other.path));
    store.setImageDirty((s) => withoutPath(s, other.path));
  };

  /** Moves the tab of `doc` to the saved target. */
  const moveTabTo = (doc: OpenDocument, next: OpenDocument) => {
    const view = viewState.viewOf(doc.path) ?? "preview";
    const meta = viewState.viewMeta(doc.path);
    store.setOpenDocs((docs) =>
      docs.map((d) => (tabIdentity(d) === tabIdentity(doc) ? { ...next, tabKey: d.tabKey } : d)),
    );
    if (doc.path !== next.path) {
      refs.activationOrder = refs.activationOrder.map((p) => (p === doc.path ? next.path : p));
      viewState.dropViewState(doc.path);
      if (meta) viewState.setViewMeta(next.path, meta);
    }
    viewState.setView(next.path, view);
  };

  const saveTextAs = async (doc: OpenDocument): Promise<string | null> => {
    const text = editedText(doc);
    const untitled = isUntitledPath(doc.path);
    const suggested = untitled
      ? untitledSaveName(text, doc.format === "mdx" ? "mdx" : doc.format)
      : baseName(doc.path);
    const target = await host.saveFileDialog(suggested, doc.format, nearPathOf(doc));
    if (!target) return null;
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    const written = await ownWrite(target, () => host.writeDocument(target, text, doc.encoding));
    await core.refreshFingerprint(target);
    foldDisplacedTab(claim.displaced);
    const now = store.edits.get(doc.path);
    moveTabTo(doc, {
      path: target,
      displayName: baseName(target),
      format: formatForPath(target),
      content: text,
      lossy: false,
      encoding: written || doc.encoding,
      fingerprint: fingerprints.get(target) ?? { mtimeMs: 0, size: 0 },
    });
    store.writeEdits((m) => {
      m.delete(doc.path);
      m.set(target, now ?? text);
      return m;
    });
    drafts.deleteDraft(doc.path);
    drafts.deleteFileDraft(doc.path);
    settleDraftsAfterWrite(target, text);
    releaseReplacedBackingPath(doc.path, target);
    cancelAutosave(doc.path);
    activate(target);
    core.background("record", library.recordRecent(target));
    core.background("refresh", library.refreshLibrary());
    const notice = savedNotice(baseName(target), doc.encoding, written);
    deps.toast(notice.text, notice.kind);
    return target;
  };

  // ---- the binary savers: Word and image bytes come from their viewers
  /**
   * Writes an image's export, but only a whole file of the format the path asks for. `changes` is the
   * count of changes when the export was taken; without it the export is the whole edit.
   */
  const writeImagePayload = async (
    path: string,
    exported: ImageExport,
    format: ImageExportFormat,
    changes?: number,
  ) => {
    const bytes = new Uint8Array(exported.buffer);
    if (exported.extension !== format || !isCompleteImage(bytes, format))
      throw new Error(CANVAS_EXPORT_FAILED);
    await ownWrite(path, () => host.writeDocumentBase64(path, bytes));
    await core.refreshFingerprint(path);
    if (changes === undefined || changesOf(path) === changes)
      store.setImageDirty((s) => withoutPath(s, path));
  };

  /**
   * Shows an image just written over its own file: the viewer gets the written pixels as its new
   * source and a fresh edit on them, instead of an edit that the file now already holds. An edit made
   * since the export was taken is not in the file, so the viewer keeps its edit, whole, to save again.
   */
  const showSavedImage = async (path: string, changes: number) => {
    try {
      if (changesOf(path) !== changes) return;
      const read = await host.readDocument(path);
      if (!docOf(path) || changesOf(path) !== changes) return;
      core.storeFingerprint(read.path, read.fingerprint);
      store.setOpenDocs((docs) => docs.map((d) => (d.path === path ? { ...read, tabKey: d.tabKey } : d)));
    } catch (err) {
      log.error("save:image:reread", errorMessage(err));
    }
  };

  /**
   * The bytes a Word pane holds now, when it told of changes since `since`; null when it did not (or
   * has nothing to give). Taken again while changes come in during the taking, so the last one is in.
   */
  const docxEditSince = async (path: string, since: number): Promise<Uint8Array | null> => {
    let bytes: Uint8Array | null = null;
    for (let seen = since, tries = 0; changesOf(path) !== seen && tries < 5; tries++) {
      seen = changesOf(path);
      const taken = await docxBytes(path);
      if (taken) bytes = toBytes(taken);
    }
    return bytes;
  };

  /**
   * Re-reads a file the program just wrote and moves the tab of `doc` onto it. `changes` is the count
   * of the document's changes (Word or image) when its written bytes were taken.
   */
  const adoptWrittenBinary = async (
    doc: OpenDocument,
    target: string,
    displaced: OpenDocument | null,
    changes?: number,
  ) => {
    const granted = (await host.regrantSavedTarget(target)) ?? target;
    const read = await host.readDocument(granted);
    // A Word edit made while the file was written is not in it, and the pane holding it starts over
    // on the tab's new path: the tab takes the pane's bytes as its own, unsaved, instead of the file's.
    const unsaved =
      changes === undefined || doc.format !== "docx" ? null : await docxEditSince(doc.path, changes);
    // An image edited while its copy was taken or written keeps its viewer's source, whose pixels the
    // whole edit applies to; the copy's new source would start the viewer over and drop that edit.
    const imageEdited = doc.format === "image" && changes !== undefined && changesOf(doc.path) !== changes;
    core.storeFingerprint(read.path, read.fingerprint);
    foldDisplacedTab(displaced);
    moveTabTo(
      doc,
      unsaved
        ? { ...read, content: bytesToBase64(unsaved), assetUrl: undefined }
        : imageEdited
          ? { ...read, content: doc.content, assetUrl: doc.assetUrl }
          : read,
    );
    releaseReplacedBackingPath(doc.path, read.path);
    store.setDocxDirty((s) => {
      const rest = withoutPath(withoutPath(s, doc.path), read.path);
      return unsaved ? withPath(rest, read.path) : rest;
    });
    store.setImageDirty((s) => {
      const rest = withoutPath(withoutPath(s, doc.path), read.path);
      return imageEdited ? withPath(rest, read.path) : rest;
    });
    moveSaver(docxSavers, doc.path, read.path);
    moveSaver(imageSavers, doc.path, read.path);
    cancelAutosave(doc.path);
    activate(read.path);
    core.background("record", library.recordRecent(read.path));
    core.background("refresh", library.refreshLibrary());
    return read.path;
  };

  const moveSaver = <S>(map: Map<string, S>, from: string, to: string) => {
    const s = map.get(from);
    if (s === undefined || from === to) return;
    map.delete(from);
    map.set(to, s);
  };

  const saveImageAs = async (doc: OpenDocument): Promise<string | null> => {
    const target = await host.saveFileDialog(
      imageCopyName(doc.path, imageExportFormat(doc.path)),
      "image",
      nearPathOf(doc),
    );
    if (!target) return null;
    const format = imageExportFormat(target);
    if (!format) {
      setError(TEXT.imageCopyFormats, baseName(target));
      return null;
    }
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    // Taken once the name is chosen; an edit made after this is not in the copy.
    const changes = changesOf(doc.path);
    const exported = await imageSavers.get(doc.path)?.(format);
    if (!exported) return null;
    await writeImagePayload(target, exported, format);
    return adoptWrittenBinary(doc, target, claim.displaced, changes);
  };

  /** The current bytes of a Word document, from the saver its pane registered; null without one. */
  const docxBytes = async (path: string) => (await docxSavers.get(path)?.()) ?? null;

  /**
   * Writes Word bytes to the document's own file; false when it was not written. `changes` is the
   * count of changes when the bytes were taken.
   */
  const saveDocxBytes = async (
    path: string,
    bytes: ArrayBuffer | Uint8Array,
    changes: number,
  ): Promise<boolean> => {
    if (!(await mayOverwrite(path))) return false;
    await ownWrite(path, () => host.writeDocumentBase64(path, toBytes(bytes)));
    await core.refreshFingerprint(path);
    if (changesOf(path) === changes) store.setDocxDirty((s) => withoutPath(s, path));
    return true;
  };

  /** Writes a Word document to a file the user names; `given` stands in when its pane has no saver. */
  const saveDocxAs = async (doc: OpenDocument, given: ArrayBuffer | Uint8Array): Promise<string | null> => {
    const suggested = isUntitledPath(doc.path) ? untitledSaveName("", "docx") : baseName(doc.path);
    const target = await host.saveFileDialog(suggested, "docx", nearPathOf(doc));
    if (!target) return null;
    const claim = claimTarget(doc, target);
    if (!claim.ok) return null;
    // Taken once the name is chosen, so what was typed while the dialog was up is in the file.
    const changes = changesOf(doc.path);
    const bytes = (await docxBytes(doc.path)) ?? given;
    await ownWrite(target, () => host.writeDocumentBase64(target, toBytes(bytes)));
    return adoptWrittenBinary(doc, target, claim.displaced, changes);
  };

  // ---- what the user interface calls
  const failSoft = async <T>(name: string, run: () => Promise<T>, fallback: T): Promise<T> => {
    try {
      return await run();
    } catch (err) {
      setError(errorMessage(err), name);
      return fallback;
    }
  };

  /** Save from the user interface: pending drafts are written first, so they match what is saved. */
  const onSave = (doc: OpenDocument, options: { silent?: boolean } = {}) => {
    drafts.flushDraftsFor(doc.path);
    return saveDoc(doc, options);
  };

  const onSaveAs = (given: OpenDocument): Promise<string | null> => {
    drafts.flushDraftsFor(given.path);
    return core.once(`save-as:${given.path}`, () =>
      failSoft(
        given.displayName,
        async () => {
          const doc = docOf(given.path) ?? given;
          if (doc.format === "web") return null;
          if (doc.format === "docx") return onDocxSaveAs(doc);
          if (doc.format === "image") return saveImageAs(doc);
          return saveTextAs(doc);
        },
        null,
      ),
    );
  };

  const onDocxSave = (path: string, bytes: ArrayBuffer | Uint8Array) => {
    const changes = changesOf(path);
    const doc = docOf(path);
    if (doc && !isUntitledPath(path) && !isDirty(doc)) {
      deps.toast(TEXT.nothingToSave(baseName(path)), "info");
      return Promise.resolve(true);
    }
    return core.once(`save:${path}`, () =>
      failSoft(doc?.displayName ?? baseName(path), () => saveDocxBytes(path, bytes, changes), false),
    );
  };

  const onDocxSaveAs = async (
    doc: OpenDocument,
    bytes?: ArrayBuffer | Uint8Array,
  ): Promise<string | null> => {
    const b = bytes ?? (await docxBytes(doc.path));
    if (!b) return null;
    return failSoft(doc.displayName, () => saveDocxAs(doc, b), null);
  };

  const onImageSaveAs = (doc: OpenDocument) => failSoft(doc.displayName, () => saveImageAs(doc), null);

  const onDocxChange = (path: string) => {
    countChange(path);
    store.setDocxDirty((s) => withPath(s, path));
    scheduleAutosave(path);
  };
  const onImageChange = (path: string) => {
    countChange(path);
    store.setImageDirty((s) => withPath(s, path));
    scheduleAutosave(path);
  };

  // ---- autosave
  const cancelAutosave = (path: string) => {
    const t = autosaveTimers.get(path);
    if (t !== undefined) clearTimeout(t);
    autosaveTimers.delete(path);
  };

  function scheduleAutosave(path: string) {
    cancelAutosave(path);
    if (!deps.settings().autoSave || isUntitledPath(path) || isWebPath(path)) return;
    autosaveTimers.set(
      path,
      setTimeout(() => {
        autosaveTimers.delete(path);
        void autosave(path);
      }, AUTOSAVE_DELAY_MS),
    );
  }

  const autosave = async (path: string) => {
    const doc = docOf(path);
    // A document whose file changed on disk waits for the user's answer.
    if (!doc || !isDirty(doc) || core.getState().conflicts.includes(path)) return;
    const active = store.activePath() === path;
    if (doc.format === "docx") {
      if (!active) return;
      const bytes = await docxBytes(path);
      if (bytes) await onDocxSave(path, bytes);
    } else if (doc.format === "image") {
      if (active && imageExportFormat(path)) await saveDoc(doc, { silent: true, autosave: true });
    } else if (doc.format === "html" && deps.html) {
      await deps.html.saveAll(path, { silent: true });
    } else await saveDoc(doc, { silent: true });
  };

  /** A dirty document brought to the front is saved soon when autosave is on. */
  const autosaveIfDirty = (path: string) => {
    if (!deps.settings().autoSave) return;
    const doc = docOf(path);
    if (doc && isDirty(doc)) scheduleAutosave(path);
  };

  const onAutoSaveSetting = (on: boolean) => {
    if (!on) {
      for (const path of [...autosaveTimers.keys()]) cancelAutosave(path);
      return;
    }
    for (const doc of store.openDocs()) if (isDirty(doc)) scheduleAutosave(doc.path);
  };

  // ---- savers registered by viewers
  const registerDocxSaver = (path: string, saver: DocxSaver | null) => {
    if (saver) docxSavers.set(path, saver);
    else docxSavers.delete(path);
  };
  const registerImageSaver = (path: string, saver: ImageSaver | null) => {
    if (saver) imageSavers.set(path, saver);
    else imageSavers.delete(path);
  };

  /** Forgets what a closed tab left here: its pending autosave and its viewers' savers. */
  const forget = (path: string) => {
    cancelAutosave(path);
    docxSavers.delete(path);
    imageSavers.delete(path);
  };

  const dispose = () => {
    for (const t of autosaveTimers.values()) clearTimeout(t);
    autosaveTimers.clear();
  };

  return {
    onSave,
    saveDoc,
    onSaveAs,
    onDocxSave,
    onDocxSaveAs,
    onImageSaveAs,
    onDocxChange,
    onImageChange,
    writeImagePayload,
    releaseReplacedBackingPath,
    scheduleAutosave,
    cancelAutosave,
    autosaveIfDirty,
    onAutoSaveSetting,
    registerDocxSaver,
    registerImageSaver,
    /** What a registered saver gives now; undefined when none is registered for the path. */
    docxSaverBytes: (path: string) => docxSavers.get(path)?.(),
    imageSaverExport: (path: string, format: ImageExportFormat) => imageSavers.get(path)?.(format),
    docxBytes,
    forget,
    dispose,
  };
}
