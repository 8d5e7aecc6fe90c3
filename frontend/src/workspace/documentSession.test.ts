import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { deferred, installFakeHost, rejection, type FakeHost } from "../test/fakeHost";
import { fileDraftKey } from "../keysAndEvents";
import { createDocumentStore, type DocumentStore } from "./documentStore";
import { createDrafts, type Drafts } from "./drafts";
import { createLibrary } from "./library";
import { createViewState, type ViewState } from "./viewState";
import {
  CLOSED_TAB_LIMIT,
  TEXT,
  createDocumentSession,
  grantHolders,
  imageCopyName,
  pickNextActiveTab,
  untitledSaveName,
  wouldLoseOnQuit,
  type DocumentSession,
} from "./documentSession";
import type { OpenDocument } from "../hostBridge";

// A small disk behind the fake host: files with text, a modification time and a size.
type File = { content: string; mtime: number };

type World = {
  host: FakeHost;
  disk: Map<string, File>;
  store: DocumentStore;
  viewState: ViewState;
  drafts: Drafts;
  session: DocumentSession;
  settings: { autoSave: boolean; restoreSession: boolean };
  toasts: [string, string | undefined][];
  /** Changes a file the way another program would. */
  touch(path: string, content: string): void;
  doc(path: string): OpenDocument | undefined;
};

let clock = 1_700_000_000_000;

function makeWorld(files: Record<string, string> = {}): World {
  const disk = new Map<string, File>();
  for (const [p, c] of Object.entries(files)) disk.set(p, { content: c, mtime: ++clock });
  const fp = (f: File) => ({ mtime_ms: f.mtime, size: new TextEncoder().encode(f.content).length });
  const host = installFakeHost({
    answers: {
      read_document: (a: Record<string, unknown>) => {
        const f = disk.get(a.path as string);
        if (!f) return rejection({ code: "file_not_found", message: `No such file: ${a.path}` });
        return { path: a.path, content: f.content, lossy: false, encoding: "UTF-8", ...fp(f) };
      },
      write_document: (a: Record<string, unknown>) => {
        disk.set(a.path as string, { content: a.content as string, mtime: ++clock });
        return "UTF-8";
      },
      write_document_base64: (a: Record<string, unknown>) => {
        disk.set(a.path as string, { content: atob(a.contentBase64 as string), mtime: ++clock });
        return null;
      },
      file_fingerprint: (a: Record<string, unknown>) => {
        const f = disk.get(a.path as string);
        return f ? fp(f) : rejection({ code: "file_not_found", message: "gone" });
      },
      save_file_dialog: null,
      open_file_dialog: null,
      revoke_path: null,
      record_recent: null,
      is_pinned_path: false,
      list_recent: [],
      save_view_state: null,
      regrant_saved_target: (a: Record<string, unknown>) => a.path,
      print_current_webview: null,
      "shell:window.destroy": null,
    },
  });
  const store = createDocumentStore();
  const viewState = createViewState({
    saveViewState: async (path, view, meta) => {
      host.calls.push({ name: "save_view_state", args: { path, lastView: view, viewMeta: meta } });
    },
  });
  const drafts = createDrafts();
  const settings = { autoSave: false, restoreSession: true };
  const toasts: [string, string | undefined][] = [];
  const session = createDocumentSession({
    store,
    viewState,
    library: createLibrary(),
    drafts,
    settings: () => settings,
    toast: (m, k) => void toasts.push([m, k]),
  });
  return {
    host,
    disk,
    store,
    viewState,
    drafts,
    session,
    settings,
    toasts,
    touch(path, content) {
      disk.set(path, { content, mtime: ++clock });
    },
    doc: (path) => store.openDocs().find((d) => d.path === path),
  };
}

let w: World;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  w?.session.dispose();
  w?.host.uninstall();
  vi.useRealTimers();
});

const type = (path: string, text: string) => {
  const doc = w.doc(path)!;
  w.session.onTxtChange(path, doc.content, text);
};

describe("opening", () => {
  test("a file opens in a new active tab with its text, fingerprint and view", async () => {
    w = makeWorld({ "/home/u/a.txt": "hello\n" });
    await w.session.open("/home/u/a.txt");
    const doc = w.doc("/home/u/a.txt")!;
    expect(doc.content).toBe("hello\n");
    expect(doc.tabKey).toMatch(/^tab:\d+$/);
    expect(w.store.activePath()).toBe("/home/u/a.txt");
    expect(w.session.fingerprintOf("/home/u/a.txt")?.size).toBe(6);
    expect(w.viewState.viewOf("/home/u/a.txt")).toBe("preview");
    expect(w.host.callsOf("record_recent")).toEqual([
      { path: "/home/u/a.txt", displayName: "a.txt", format: "txt" },
    ]);
  });

  test("opening an open file again re-reads it into the same tab and keeps its edits and view", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    const key = w.doc("/u/a.txt")!.tabKey;
    type("/u/a.txt", "one two");
    w.viewState.setView("/u/a.txt", "source");
    w.touch("/u/a.txt", "one!");
    await w.session.open("/u/a.txt");
    expect(w.store.openDocs()).toHaveLength(1);
    expect(w.doc("/u/a.txt")).toMatchObject({ tabKey: key, content: "one!" });
    expect(w.store.getEditSnapshot("/u/a.txt")).toBe("one two");
    expect(w.viewState.viewOf("/u/a.txt")).toBe("source");
  });

  test("two opens of one file at once give one tab", async () => {
    w = makeWorld({ "/u/a.txt": "x" });
    await Promise.all([w.session.open("/u/a.txt"), w.session.open("/u/a.txt")]);
    expect(w.store.openDocs()).toHaveLength(1);
    expect(w.host.callsOf("read_document")).toHaveLength(1);
  });

  test("a refused extension gives the unsupported message and no tab", async () => {
    w = makeWorld();
    await w.session.open("/u/report.exe");
    expect(w.session.getState().error).toBe(TEXT.unsupported("EXE"));
    expect(w.store.openDocs()).toHaveLength(0);
    expect(w.host.callsOf("read_document")).toHaveLength(0);
  });

  test("a read failure becomes the error message", async () => {
    w = makeWorld();
    await w.session.open("/u/missing.txt");
    expect(w.session.getState().error).toBe("No such file: /u/missing.txt");
    expect(w.session.getState().openingPath).toBeNull();
  });

  test("a failing recent-list call does not turn a finished open into an error", async () => {
    w = makeWorld({ "/u/a.txt": "x" });
    w.host.reject("record_recent", { code: "persistence", message: "db busy" });
    await w.session.open("/u/a.txt");
    await w.host.settle();
    expect(w.session.getState().error).toBeNull();
  });

  test.each([
    ["the draft's base is the text on disk", "v1", "v1 edited"],
    ["the file changed since the draft was made", "v2", undefined],
  ])("a file draft comes back as unsaved edits only when %s", async (_, disk, edit) => {
    w = makeWorld({ "/u/a.txt": disk });
    localStorage.setItem(fileDraftKey("/u/a.txt"), JSON.stringify({ base: "v1", text: "v1 edited" }));
    await w.session.open("/u/a.txt");
    expect(w.store.getEditSnapshot("/u/a.txt")).toBe(edit);
    expect(localStorage.getItem(fileDraftKey("/u/a.txt")) !== null).toBe(edit !== undefined);
  });

  test("opening the same web address twice activates the existing tab", () => {
    w = makeWorld();
    w.session.openLiveUrl("localhost:5173");
    w.session.newDocument();
    w.session.openLiveUrl("http://localhost:5173/");
    expect(w.store.openDocs().filter((d) => d.format === "web")).toHaveLength(1);
    expect(w.store.activePath()).toBe("web:http://localhost:5173/");
    expect(w.doc("web:http://localhost:5173/")!.displayName).toBe("Live: localhost:5173");
  });

  test("a new Word document holds the blank package as base64 and has no asset URL", () => {
    w = makeWorld();
    const path = w.session.newDocument("docx");
    const doc = w.doc(path)!;
    expect(doc.assetUrl).toBeUndefined();
    expect(atob(doc.content).startsWith("PK\u0003\u0004")).toBe(true);
  });
});

describe("saving", () => {
  test("typing and saving writes the file, marks it clean and clears its drafts", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "one two");
    expect(w.session.isDirty(w.doc("/u/a.txt")!)).toBe(true);
    expect(await w.session.onSave(w.doc("/u/a.txt")!)).toBe("/u/a.txt");
    expect(w.disk.get("/u/a.txt")!.content).toBe("one two");
    expect(w.session.isDirty(w.doc("/u/a.txt")!)).toBe(false);
    expect(localStorage.getItem(fileDraftKey("/u/a.txt"))).toBeNull();
    expect(w.toasts).toContainEqual(["Saved a.txt", "success"]);
  });

  test("keystrokes typed while the file is written stay unsaved, with a draft against the new text", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "one two");
    const write = deferred<string>();
    w.host.answer("write_document", (a: Record<string, unknown>) =>
      write.promise.then((enc) => {
        w.disk.set("/u/a.txt", { content: a.content as string, mtime: ++clock });
        return enc;
      }),
    );
    const saving = w.session.onSave(w.doc("/u/a.txt")!);
    await w.host.settle();
    type("/u/a.txt", "one two three");
    write.resolve("UTF-8");
    await saving;
    const doc = w.doc("/u/a.txt")!;
    expect(w.disk.get("/u/a.txt")!.content).toBe("one two");
    expect(doc.content).toBe("one two");
    expect(w.store.getEditSnapshot("/u/a.txt")).toBe("one two three");
    expect(w.session.isDirty(doc)).toBe(true);
    vi.advanceTimersByTime(400);
    expect(JSON.parse(localStorage.getItem(fileDraftKey("/u/a.txt"))!)).toEqual({
      base: "one two",
      text: "one two three",
    });
  });

  test("pressing Save twice quickly writes the file once", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    const doc = w.doc("/u/a.txt")!;
    const [a, b] = await Promise.all([w.session.onSave(doc), w.session.onSave(doc)]);
    expect([a, b]).toEqual(["/u/a.txt", "/u/a.txt"]);
    expect(w.host.callsOf("write_document")).toHaveLength(1);
  });

  test("two saves in a row do not take the first save for an outside change", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    await w.session.onSave(w.doc("/u/a.txt")!);
    type("/u/a.txt", "three");
    expect(await w.session.onSave(w.doc("/u/a.txt")!)).toBe("/u/a.txt");
    expect(w.disk.get("/u/a.txt")!.content).toBe("three");
    expect(w.session.getState().conflicts).toEqual([]);
  });

  test("a failed write leaves the edit, the dirty state and the drafts, and reports the message", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    vi.advanceTimersByTime(400);
    w.host.reject("write_document", { code: "io", message: "disk full" });
    expect(await w.session.onSave(w.doc("/u/a.txt")!)).toBeNull();
    expect(w.session.getState().error).toBe("disk full");
    expect(w.session.isDirty(w.doc("/u/a.txt")!)).toBe(true);
    expect(localStorage.getItem(fileDraftKey("/u/a.txt"))).not.toBeNull();
  });

  test("an outside change is never overwritten: the save asks instead, and keeping one's version lets the next save write", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "mine");
    w.touch("/u/a.txt", "theirs");
    expect(await w.session.onSave(w.doc("/u/a.txt")!)).toBeNull();
    expect(w.disk.get("/u/a.txt")!.content).toBe("theirs");
    expect(w.session.getState().conflicts).toEqual(["/u/a.txt"]);
    w.session.keepMine("/u/a.txt");
    expect(await w.session.onSave(w.doc("/u/a.txt")!)).toBe("/u/a.txt");
    expect(w.disk.get("/u/a.txt")!.content).toBe("mine");
  });

  test("a Word document changed on disk is not overwritten by its save", async () => {
    w = makeWorld({ "/u/a.docx": "PK-old" });
    w.host.answer("read_document", (a: Record<string, unknown>) => {
      const f = w.disk.get(a.path as string)!;
      return {
        path: a.path,
        content: "",
        mtime_ms: f.mtime,
        size: f.content.length,
        stream_token: "stream-1",
      };
    });
    await w.session.open("/u/a.docx");
    w.session.onDocxChange("/u/a.docx");
    w.touch("/u/a.docx", "PK-theirs");
    expect(await w.session.onDocxSave("/u/a.docx", new TextEncoder().encode("PK-mine"))).toBe(false);
    expect(w.disk.get("/u/a.docx")!.content).toBe("PK-theirs");
    expect(w.session.getState().conflicts).toEqual(["/u/a.docx"]);
    expect(w.session.isDirty(w.doc("/u/a.docx")!)).toBe(true);
  });

  test("autosave writes a dirty file after a second, and pauses while its conflict is open", async () => {
    w = makeWorld({ "/u/a.txt": "one", "/u/b.txt": "bee" });
    w.settings.autoSave = true;
    await w.session.open("/u/a.txt");
    await w.session.open("/u/b.txt");
    type("/u/a.txt", "two");
    await vi.advanceTimersByTimeAsync(1000);
    expect(w.disk.get("/u/a.txt")!.content).toBe("two");
    await vi.advanceTimersByTimeAsync(500);

    w.touch("/u/a.txt", "theirs");
    await w.session.reload("/u/a.txt");
    expect(w.doc("/u/a.txt")!.content).toBe("theirs");
    type("/u/a.txt", "theirs + mine");
    w.touch("/u/a.txt", "theirs again");
    await w.session.reload("/u/a.txt");
    expect(w.session.getState().conflicts).toEqual(["/u/a.txt"]);
    type("/u/a.txt", "theirs + mine + more");
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.disk.get("/u/a.txt")!.content).toBe("theirs again");
  });

  test("an untitled document is never autosaved, and saving it asks for a name from its first words", async () => {
    w = makeWorld();
    w.settings.autoSave = true;
    const path = w.session.newDocument();
    w.session.onTxtChange(path, "", "Shopping list for Friday");
    await vi.advanceTimersByTimeAsync(2000);
    expect(w.host.callsOf("save_file_dialog")).toHaveLength(0);
    expect(await w.session.onSave(w.doc(path)!)).toBeNull();
    expect(w.host.callsOf("save_file_dialog")).toEqual([{ defaultName: "Shopping list.txt", format: "txt" }]);
    expect(w.session.isDirty(w.doc(path)!)).toBe(true);
  });

  test("Save As moves the tab to the new path, keeps its key and view, and releases the old grant", async () => {
    w = makeWorld({ "/u/a.md": "# A" });
    await w.session.open("/u/a.md");
    const key = w.doc("/u/a.md")!.tabKey;
    w.viewState.setView("/u/a.md", "source");
    w.host.answer("save_file_dialog", "/u/b.md");
    expect(await w.session.onSaveAs(w.doc("/u/a.md")!)).toBe("/u/b.md");
    expect(w.store.openDocs().map((d) => [d.path, d.tabKey])).toEqual([["/u/b.md", key]]);
    expect(w.viewState.viewOf("/u/b.md")).toBe("source");
    expect(w.store.activePath()).toBe("/u/b.md");
    expect(w.host.callsOf("revoke_path")).toEqual([{ path: "/u/a.md" }]);
    expect(w.disk.get("/u/b.md")!.content).toBe("# A");
  });

  test("Save As onto a file open in another tab with unsaved work writes nothing and brings that tab forward", async () => {
    w = makeWorld({ "/u/a.txt": "a", "/u/b.txt": "b" });
    await w.session.open("/u/a.txt");
    await w.session.open("/u/b.txt");
    type("/u/b.txt", "b edited");
    w.session.activate("/u/a.txt");
    w.host.answer("save_file_dialog", "/u/b.txt");
    expect(await w.session.onSaveAs(w.doc("/u/a.txt")!)).toBeNull();
    expect(w.disk.get("/u/b.txt")!.content).toBe("b");
    expect(w.store.activePath()).toBe("/u/b.txt");
    expect(w.store.getEditSnapshot("/u/b.txt")).toBe("b edited");
    expect(w.session.getState().error).toBe(TEXT.targetOpenElsewhere("b.txt"));
    expect(w.store.openDocs()).toHaveLength(2);
  });

  test("Save As onto a file open in a clean tab leaves one tab on that file", async () => {
    w = makeWorld({ "/u/a.txt": "a", "/u/b.txt": "b" });
    await w.session.open("/u/a.txt");
    await w.session.open("/u/b.txt");
    w.host.answer("save_file_dialog", "/u/b.txt");
    const keyA = w.doc("/u/a.txt")!.tabKey;
    expect(await w.session.onSaveAs(w.doc("/u/a.txt")!)).toBe("/u/b.txt");
    expect(w.store.openDocs().map((d) => [d.path, d.tabKey, d.content])).toEqual([["/u/b.txt", keyA, "a"]]);
    expect(w.host.callsOf("revoke_path")).toEqual([{ path: "/u/a.txt" }]);
  });

  test.each([
    ["Shopping list for Friday", "txt", "Shopping list.txt"],
    ["", "md", "untitled.md"],
    ["  \n ", "mdx", "untitled.mdx"],
    ['a:b "c"', "txt", "ab c.txt"],
  ])("the untitled save name of %j with %s is %s", (text, ext, name) => {
    expect(untitledSaveName(text, ext)).toBe(name);
  });

  test.each([
    ["/u/cat.gif", null, "cat-edited.png"],
    ["/u/cat.JPEG", "jpeg", "cat-edited.JPEG"],
    ["/u/cat.png", "jpeg", "cat-edited.jpg"],
    ["/u/cat.webp", "webp", "cat-edited.webp"],
  ] as const)("an edited copy of %s exported as %s is suggested as %s", (path, format, name) => {
    expect(imageCopyName(path, format)).toBe(name);
  });
});

describe("outside changes", () => {
  test("a change within 500 ms of the window's own save is ignored; an unchanged fingerprint does nothing", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    await w.session.onSave(w.doc("/u/a.txt")!);
    const reads = w.host.callsOf("read_document").length;
    await w.session.reload("/u/a.txt");
    vi.advanceTimersByTime(500);
    await w.session.reload("/u/a.txt");
    expect(w.host.callsOf("read_document")).toHaveLength(reads);
  });

  test("a clean document is re-read; a dirty one asks", async () => {
    w = makeWorld({ "/u/a.txt": "one", "/u/b.txt": "bee" });
    await w.session.open("/u/a.txt");
    await w.session.open("/u/b.txt");
    type("/u/b.txt", "bee edited");
    w.touch("/u/a.txt", "one changed");
    w.touch("/u/b.txt", "bee changed");
    await w.session.reload("/u/a.txt");
    await w.session.reload("/u/b.txt");
    expect(w.doc("/u/a.txt")!.content).toBe("one changed");
    expect(w.doc("/u/b.txt")!.content).toBe("bee");
    expect(w.session.getState().conflicts).toEqual(["/u/b.txt"]);
  });

  test("every conflicting document keeps its own question", async () => {
    w = makeWorld({ "/u/a.txt": "a", "/u/b.txt": "b" });
    await w.session.open("/u/a.txt");
    await w.session.open("/u/b.txt");
    type("/u/a.txt", "a!");
    type("/u/b.txt", "b!");
    w.touch("/u/a.txt", "A");
    w.touch("/u/b.txt", "B");
    await w.session.reload("/u/a.txt");
    await w.session.reload("/u/b.txt");
    expect(w.session.getState().conflicts).toEqual(["/u/a.txt", "/u/b.txt"]);
    await w.session.reloadFromDisk("/u/a.txt");
    expect(w.session.getState().conflicts).toEqual(["/u/b.txt"]);
    expect(w.store.getEditSnapshot("/u/b.txt")).toBe("b!");
  });

  test.each(["txt", "docx", "image"] as const)(
    "reload from disk clears the dirty state of a %s document",
    async (format) => {
      const path = { txt: "/u/a.txt", docx: "/u/a.docx", image: "/u/a.png" }[format];
      w = makeWorld({ [path]: "v1" });
      w.host.answer("read_document", (a: Record<string, unknown>) => {
        const f = w.disk.get(a.path as string)!;
        return {
          path: a.path,
          content: f.content,
          encoding: "UTF-8",
          mtime_ms: f.mtime,
          size: 2,
          stream_token: "stream-1",
        };
      });
      await w.session.open(path);
      if (format === "txt") type(path, "v1 edited");
      else if (format === "docx") w.session.onDocxChange(path);
      else w.session.onImageChange(path);
      expect(w.session.isDirty(w.doc(path)!)).toBe(true);
      w.touch(path, "v2");
      await w.session.reload(path);
      expect(w.session.getState().conflicts).toEqual([path]);
      await w.session.reloadFromDisk(path);
      expect(w.session.isDirty(w.doc(path)!)).toBe(false);
      expect(w.session.getState().conflicts).toEqual([]);
    },
  );
});

describe("closing and reopening", () => {
  test("a dirty tab asks first; Don't save closes it and drops its edits and drafts", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    vi.advanceTimersByTime(400);
    w.session.requestClose("/u/a.txt");
    expect(w.session.getState().confirmClose).toBe("/u/a.txt");
    expect(w.store.openDocs()).toHaveLength(1);
    w.session.confirmDontSave();
    expect(w.store.openDocs()).toHaveLength(0);
    expect(w.store.getEditSnapshot("/u/a.txt")).toBeUndefined();
    expect(localStorage.getItem(fileDraftKey("/u/a.txt"))).toBeNull();
  });

  test("Save in the close dialog saves and closes", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    w.session.requestClose("/u/a.txt");
    await w.session.confirmSave();
    expect(w.disk.get("/u/a.txt")!.content).toBe("two");
    expect(w.store.openDocs()).toHaveLength(0);
  });

  test("closing the active tab activates the most recently active other tab, not the neighbour", async () => {
    w = makeWorld({ "/u/a.txt": "a", "/u/b.txt": "b", "/u/c.txt": "c" });
    for (const p of ["/u/a.txt", "/u/b.txt", "/u/c.txt"]) await w.session.open(p);
    w.session.activate("/u/a.txt");
    w.session.activate("/u/c.txt");
    w.session.requestClose("/u/c.txt");
    expect(w.store.activePath()).toBe("/u/a.txt");
  });

  test.each([
    ["walks the activation order back", ["a", "b", "c"], "b", ["c", "a", "b"], "a"],
    ["takes the right neighbour without history", ["a", "b", "c"], "b", [], "c"],
    ["takes the left neighbour at the end", ["a", "b", "c"], "c", ["c"], "b"],
    ["answers none for the last tab", ["a"], "a", ["a"], null],
  ])("the next active tab %s", (_, paths, closing, order, next) => {
    const docs = paths.map((p) => ({ path: p }) as OpenDocument);
    expect(pickNextActiveTab(docs, closing, order)).toBe(next);
  });

  test("the eleventh closed file tab revokes the grant of the oldest, unless a tab still shows it", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 12; i++) files[`/u/f${i}.txt`] = `${i}`;
    w = makeWorld(files);
    for (let i = 0; i < 12; i++) await w.session.open(`/u/f${i}.txt`);
    w.session.requestClose("/u/f0.txt");
    await w.session.open("/u/f0.txt");
    for (let i = 1; i <= CLOSED_TAB_LIMIT + 1; i++) w.session.requestClose(`/u/f${i}.txt`);
    // f0 was pushed out of the list but is open again: its grant stays. f1 is gone for good.
    expect(w.host.callsOf("revoke_path")).toEqual([{ path: "/u/f1.txt" }]);
  });

  test("reopening brings back the newest closed file and web tabs", async () => {
    w = makeWorld({ "/u/a.txt": "a" });
    await w.session.open("/u/a.txt");
    w.session.openLiveUrl("example.com");
    w.session.requestClose("/u/a.txt");
    w.session.requestClose("web:https://example.com/");
    await w.session.reopenLastClosed();
    expect(w.doc("web:https://example.com/")?.web?.url).toBe("https://example.com/");
    await w.session.reopenLastClosed();
    expect(w.doc("/u/a.txt")?.content).toBe("a");
    expect(w.host.callsOf("revoke_path")).toEqual([]);
  });

  test("a closed file that was removed meanwhile reopens to a notice", async () => {
    w = makeWorld({ "/u/a.txt": "a" });
    await w.session.open("/u/a.txt");
    w.session.requestClose("/u/a.txt");
    w.disk.delete("/u/a.txt");
    await w.session.reopenLastClosed();
    expect(w.toasts).toContainEqual([TEXT.reopenFailed, "info"]);
    expect(w.session.getState().error).toBeNull();
  });

  test("Close all closes the clean tabs and asks about the first dirty one", async () => {
    w = makeWorld({ "/u/a.txt": "a", "/u/b.txt": "b", "/u/c.txt": "c" });
    for (const p of ["/u/a.txt", "/u/b.txt", "/u/c.txt"]) await w.session.open(p);
    type("/u/b.txt", "b!");
    type("/u/c.txt", "c!");
    w.session.closeAll();
    expect(w.store.openDocs().map((d) => d.path)).toEqual(["/u/b.txt", "/u/c.txt"]);
    expect(w.store.activePath()).toBe("/u/b.txt");
    expect(w.session.getState().confirmClose).toBe("/u/b.txt");
  });
});

describe("grants", () => {
  test("a path keeps its grant while a tab, a page set, an import or a closed tab holds it", () => {
    const held = {
      openDocs: [{ path: "/u/a.html" } as OpenDocument],
      htmlPages: new Map([
        ["/u/a.html", new Map([["/u/b.html", { original: "", edited: "", encoding: "UTF-8" }]])],
      ]),
      mdxGrants: new Map([["/u/x.mdx", new Set(["/u/c.js"])]]),
      closedTabs: [{ path: "/u/d.txt" }, { path: "web:https://e/", url: "https://e/" }],
    };
    expect(
      ["/u/a.html", "/u/b.html", "/u/c.js", "/u/d.txt", "/u/z.txt"].map((p) => grantHolders(p, held)),
    ).toEqual([1, 1, 1, 1, 0]);
  });
});

describe("closing the window", () => {
  test.each([
    ["a clean document", "txt", false, false, true, false],
    ["plain text, its draft stored", "txt", true, false, true, false],
    ["plain text whose draft storage refused", "txt", true, true, true, true],
    ["a file's plain text when its tab will not be restored", "txt", true, false, false, true],
    ["Markdown", "md", true, false, true, true],
  ] as const)("%s: lost on quit is %s", (_, format, dirty, refused, restore, lost) => {
    const doc = { path: "/u/a.x", format } as OpenDocument;
    expect(wouldLoseOnQuit(doc, dirty, new Set(refused ? ["/u/a.x"] : []), restore)).toBe(lost);
  });

  test("an untitled text draft never holds the window; a dirty Markdown file asks", async () => {
    w = makeWorld({ "/u/a.md": "# A" });
    const untitled = w.session.newDocument();
    w.session.onTxtChange(untitled, "", "draft");
    w.session.onWindowCloseRequest();
    expect(w.host.callsOf("shell:window.destroy")).toHaveLength(1);
    expect(localStorage.getItem(`ql.draft.${untitled}`)).toBe("draft");

    await w.session.open("/u/a.md");
    type("/u/a.md", "# B");
    w.session.onWindowCloseRequest();
    expect(w.session.getState().confirmQuit).toEqual(["/u/a.md"]);
    expect(w.host.callsOf("shell:window.destroy")).toHaveLength(1);
  });

  test("plain text whose draft could not be stored holds the window", async () => {
    w = makeWorld({ "/u/a.txt": "a" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "a!");
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    try {
      w.session.onWindowCloseRequest();
    } finally {
      setItem.mockRestore();
    }
    expect(w.session.getState().confirmQuit).toEqual(["/u/a.txt"]);
  });
});

describe("titles and dirt", () => {
  test("titles: untitled by its first words, files without a known extension, web by label", async () => {
    w = makeWorld({ "/u/notes.md": "x", "/u/data.xyz": "y" });
    await w.session.open("/u/notes.md");
    await w.session.open("/u/data.xyz");
    const u = w.session.newDocument();
    w.session.onTxtChange(u, "", "Dear diary, today");
    w.session.openLiveUrl("example.com/a");
    expect(w.store.openDocs().map((d) => w.session.titleFor(d))).toEqual([
      "notes",
      "data.xyz",
      "Dear diary,",
      "Web: example.com/a",
    ]);
  });

  test("web tabs and PDFs are never dirty", () => {
    w = makeWorld();
    w.session.openLiveUrl("example.com");
    const web = w.store.openDocs()[0];
    w.store.writeEditsLive(web.path, "x");
    expect(w.session.isDirty(web)).toBe(false);
    expect(w.session.isDirty({ path: "/u/a.pdf", format: "pdf", content: "" } as OpenDocument)).toBe(false);
  });
});

describe("untitled documents across a start", () => {
  test("restored untitled tabs take their drafts, and new numbers continue above them", () => {
    w = makeWorld();
    localStorage.setItem("ql.draft.untitled:7", "kept text");
    w.session.restoreUntitled(["untitled:7", "untitled:2", "/u/not-untitled.txt"]);
    expect(w.store.openDocs().map((d) => d.path)).toEqual(["untitled:7", "untitled:2"]);
    expect(w.store.getEditSnapshot("untitled:7")).toBe("kept text");
    expect(w.session.isDirty(w.doc("untitled:7")!)).toBe(true);
    expect(w.session.newDocument()).toBe("untitled:8");
  });
});
