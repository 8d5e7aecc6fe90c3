import { afterEach, describe, expect, test, vi } from "vitest";
import type { Fingerprint, OpenDocument } from "../hostBridge";
import { deferred } from "../test/fakeHost";
import type { HtmlConfirm, HtmlConflict } from "./sessionCore";
import { createDocumentStore } from "./documentStore";
import { createHtmlPages, type HtmlPagesHost } from "./htmlPages";
import type { TextPieces } from "../textPieces";

const ENTRY = "/site/index.html";
const P2 = "/site/page2.html";
const P3 = "/site/page3.html";

function docFor(
  path: string,
  content: string,
  fp: Fingerprint = { mtimeMs: 1, size: content.length },
): OpenDocument {
  return {
    path,
    displayName: path.split("/").pop()!,
    format: "html",
    content,
    lossy: false,
    encoding: "UTF-8",
    fingerprint: fp,
  };
}

// One HTML tab over a folder of files whose fingerprints a test can change behind its back.
function world(files: Record<string, string> = { [P2]: "two", [P3]: "three" }) {
  const store = createDocumentStore();
  const disk = new Map(
    Object.entries(files).map(([p, t]) => [p, { text: t, fp: { mtimeMs: 1, size: t.length } }]),
  );
  const entry = docFor(ENTRY, "home");
  store.setOpenDocs([entry]);
  let confirm: HtmlConfirm | null = null;
  let conflict: HtmlConflict | null = null;
  const errors: string[] = [];
  const toasts: string[] = [];
  const host: HtmlPagesHost = {
    readDocument: vi.fn(async (path: string) => {
      const f = disk.get(path);
      if (!f) throw { code: "file_not_found", message: `no ${path}` };
      return docFor(path, f.text, f.fp);
    }),
    writeDocument: vi.fn(async (path: string, content: string | TextPieces) => {
      const text = typeof content === "string" ? content : content.text();
      disk.set(path, { text, fp: { mtimeMs: 2, size: text.length } });
      return "UTF-8";
    }),
    getFileFingerprint: vi.fn(async (path: string) => disk.get(path)?.fp ?? null),
  };
  const saveDoc = vi.fn(async (doc: OpenDocument) => doc.path);
  const doClose = vi.fn();
  const pages = createHtmlPages({
    store,
    host,
    docOf: (p) => store.openDocs().find((d) => d.path === p) ?? null,
    saveDoc,
    doClose,
    markSelfSaved: vi.fn(),
    setError: (m) => errors.push(m),
    toast: (m) => void toasts.push(m),
    scheduleAutosave: vi.fn(),
    getConfirm: () => confirm,
    setConfirm: (c) => void (confirm = c),
    getConflict: () => conflict,
    setConflict: (c) => void (conflict = c),
  });
  return {
    store,
    disk,
    host,
    pages,
    saveDoc,
    doClose,
    errors,
    toasts,
    confirm: () => confirm,
    ask: (c: HtmlConfirm) => void (confirm = c),
    conflict: () => conflict,
    buffer: (p: string) => store.htmlPages().get(ENTRY)?.get(p),
    nonce: () => store.htmlApplyNonce().get(ENTRY) ?? 0,
    editEntry: (t: string) => store.writeEdits((m) => m.set(ENTRY, t)),
  };
}

afterEach(() => vi.useRealTimers());

describe("page-set buffers", () => {
  test("a linked page is read once into its buffer; a failed read tells why", async () => {
    const w = world();
    await Promise.all([
      w.pages.ensurePage(ENTRY, P2),
      w.pages.ensurePage(ENTRY, P2),
      w.pages.ensurePage(ENTRY, ENTRY),
    ]);
    expect(w.buffer(P2)).toEqual({
      original: "two",
      edited: "two",
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 1, size: 3 },
    });
    expect(w.buffer(ENTRY)).toBeUndefined();
    await w.pages.ensurePage(ENTRY, "/site/gone.html");
    expect(w.errors).toEqual(["no /site/gone.html"]);
  });

  test("a page read after its tab closed is not kept", async () => {
    const w = world();
    const read = deferred<OpenDocument>();
    w.host.readDocument = vi.fn(() => read.promise);
    const pending = w.pages.ensurePage(ENTRY, P2);
    w.store.setOpenDocs([]);
    read.resolve(docFor(P2, "two"));
    await pending;
    expect(w.store.htmlPages().get(ENTRY)).toBeUndefined();
  });

  test.each([
    ["one dirty linked page is saved without a question", [P2], null, [P2], []],
    ["two dirty pages ask which to save", [P2, P3], { entryPath: ENTRY, mode: "save" }, [], []],
    [
      "nothing dirty writes nothing and says so",
      [],
      null,
      [],
      ["Nothing to save: index.html has no unsaved changes"],
    ],
  ])("%s", async (_name, edited, confirm, written, toasts) => {
    const w = world();
    for (const p of [P2, P3]) await w.pages.ensurePage(ENTRY, p);
    for (const p of edited) w.pages.setPageEdited(ENTRY, p, `${p} edited`);
    w.pages.onSaveShortcut(ENTRY);
    await vi.waitFor(() => expect(w.host.writeDocument).toHaveBeenCalledTimes(written.length));
    expect(w.confirm()).toEqual(confirm);
    expect(vi.mocked(w.host.writeDocument).mock.calls.map((c) => c[0])).toEqual(written);
    expect(w.toasts.filter((t) => t.startsWith("Nothing"))).toEqual(toasts);
  });

  test("the dirty list names the entry first, then the edited pages in buffer order", async () => {
    const w = world();
    for (const p of [P2, P3]) await w.pages.ensurePage(ENTRY, p);
    w.pages.setPageEdited(ENTRY, P3, "x");
    w.editEntry("home!");
    expect(w.pages.dirtyPages(ENTRY)).toEqual([
      { path: ENTRY, name: "index.html", isEntry: true },
      { path: P3, name: "page3.html", isEntry: false },
    ]);
  });

  test("a page changed on disk while edited is not written, and the question names it", async () => {
    const w = world();
    await w.pages.ensurePage(ENTRY, P2);
    w.pages.setPageEdited(ENTRY, P2, "mine");
    w.disk.set(P2, { text: "theirs", fp: { mtimeMs: 9, size: 6 } });
    expect(await w.pages.savePage(ENTRY, P2)).toBe(false);
    expect(w.host.writeDocument).not.toHaveBeenCalled();
    expect(w.conflict()).toEqual({ entryPath: ENTRY, pagePath: P2 });
    await w.pages.conflictReload();
    expect(w.buffer(P2)).toMatchObject({
      original: "theirs",
      edited: "theirs",
      fingerprint: { mtimeMs: 9, size: 6 },
    });
    expect(w.conflict()).toBeNull();
  });

  test("a save records the written text and keeps what was typed while it ran", async () => {
    const w = world();
    await w.pages.ensurePage(ENTRY, P2);
    w.pages.setPageEdited(ENTRY, P2, "first");
    const writing = deferred<string>();
    w.host.writeDocument = vi.fn(() => writing.promise);
    const saving = w.pages.savePage(ENTRY, P2);
    await vi.waitFor(() => expect(w.host.writeDocument).toHaveBeenCalled());
    w.pages.setPageEdited(ENTRY, P2, "first and more");
    w.disk.set(P2, { text: "first", fp: { mtimeMs: 5, size: 5 } });
    writing.resolve("windows-1252");
    expect(await saving).toBe(true);
    expect(w.buffer(P2)).toEqual({
      original: "first",
      edited: "first and more",
      encoding: "windows-1252",
      fingerprint: { mtimeMs: 5, size: 5 },
    });
    expect(w.nonce()).toBe(1);
  });

  test("discarding the entry leaves the linked pages' edits; discarding all resets every page", async () => {
    const w = world();
    await w.pages.ensurePage(ENTRY, P2);
    w.pages.setPageEdited(ENTRY, P2, "edited");
    w.editEntry("home!");
    w.pages.discardPage(ENTRY, ENTRY);
    expect(w.store.edits.has(ENTRY)).toBe(false);
    expect(w.buffer(P2)!.edited).toBe("edited");
    w.editEntry("again");
    w.pages.discardAll(ENTRY);
    expect(w.store.edits.has(ENTRY)).toBe(false);
    expect(w.buffer(P2)!.edited).toBe("two");
    expect(w.nonce()).toBe(2);
  });

  test.each([
    ["save all, then close", "saveAllAnswer", true, [ENTRY, P2]],
    ["save current (the shown page), then close", "saveCurrent", true, [P2]],
    ["discard all, then close", "discardAllAnswer", true, []],
    ["cancel only clears", "cancelConfirm", false, []],
  ] as const)("closing with unsaved pages: %s", async (_name, answer, closes, saved) => {
    const w = world();
    await w.pages.ensurePage(ENTRY, P2);
    w.pages.setPageEdited(ENTRY, P2, "edited");
    w.editEntry("home!");
    w.pages.setActive(ENTRY, P2);
    await w.pages.saveAllAnswer(); // nothing asked: an answer does nothing
    expect(w.host.writeDocument).not.toHaveBeenCalled();
    w.ask({ entryPath: ENTRY, mode: "close" });
    await w.pages[answer]();
    expect(w.confirm()).toBeNull();
    expect(w.doClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    const written = [
      ...w.saveDoc.mock.calls.map((c) => c[0].path),
      ...vi.mocked(w.host.writeDocument).mock.calls.map((c) => c[0]),
    ];
    expect(written).toEqual(saved);
  });

  test.each([
    ["a clean page is re-read", "two", { original: "new", edited: "new" }, null],
    [
      "an edited page asks first",
      "mine",
      { original: "two", edited: "mine" },
      { entryPath: ENTRY, pagePath: P2 },
    ],
  ])("a linked page changed on disk: %s", async (_name, edit, buffer, conflict) => {
    const w = world();
    await w.pages.ensurePage(ENTRY, P2);
    w.pages.setPageEdited(ENTRY, P2, edit);
    w.disk.set(P2, { text: "new", fp: { mtimeMs: 3, size: 3 } });
    await w.pages.reloadSubpage(P2);
    expect(w.buffer(P2)).toMatchObject(buffer);
    expect(w.conflict()).toEqual(conflict);
  });
});
