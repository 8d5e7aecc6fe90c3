import { describe, expect, test, vi } from "vitest";
import { fileDraftKey } from "../keysAndEvents";
import type { OpenDocument } from "../hostBridge";
import { TEXT } from "./sessionCore";
import { wouldLoseOnQuit } from "./documentSession";
import { AUTOSAVE_DELAY_MS } from "./documentSaver";
import { flushDraftsWhenHidden } from "./drafts";
import { makeWorld, setUpSessionWorlds, type World } from "../test/sessionWorld";
import { rejection } from "../test/fakeHost";

setUpSessionWorlds();

let w: World;
const type = (path: string, text: string) => w.type(path, text);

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

  test("a file whose last save did not finish opens with the user told what it holds, and the tab keeps no record of it", async () => {
    w = makeWorld({ "/home/u/a.txt": "whole\n" });
    w.host.answer("read_document", (a: Record<string, unknown>) => ({
      path: a.path,
      content: "whole\n",
      mtime_ms: 1,
      size: 6,
      save_recovery: { outcome: "restored_new", backup: null },
    }));
    await w.session.open("/home/u/a.txt");
    expect(w.toasts).toContainEqual([
      "The last save of a.txt did not finish (Quillet stopped while it ran). The file was left part written; Quillet put back, whole, the version that save was writing.",
      "info",
    ]);
    expect(w.doc("/home/u/a.txt")).not.toHaveProperty("saveRecovery");
  });

  test("a read already under way for a file (a launch's) is taken once, and later opens read again", async () => {
    const early: OpenDocument = {
      path: "/u/a.txt",
      displayName: "a.txt",
      format: "txt",
      content: "read ahead",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 1, size: 10 },
    };
    const ahead = new Map([["/u/a.txt", Promise.resolve(early)]]);
    const takeOnce = (p: string) => {
      const r = ahead.get(p) ?? null;
      ahead.delete(p);
      return r;
    };
    w = makeWorld({ "/u/a.txt": "on disk" }, { takeReadAhead: takeOnce });
    await w.session.open("/u/a.txt");
    expect(w.doc("/u/a.txt")!.content).toBe("read ahead");
    expect(w.host.callsOf("read_document")).toEqual([]);
    await w.session.open("/u/a.txt");
    expect(w.doc("/u/a.txt")!.content).toBe("on disk");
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

  test.each([
    ["a refused file before a readable one", ["/u/report.exe", "/u/notes.md"], TEXT.unsupported("EXE")],
    ["a readable file before a refused one", ["/u/notes.md", "/u/report.exe"], TEXT.unsupported("EXE")],
    [
      "every failure of several, each by name",
      ["/u/report.exe", "/u/notes.md", "/u/missing.txt"],
      `report.exe: ${TEXT.unsupported("EXE")}\nmissing.txt: No such file: /u/missing.txt`,
    ],
  ])("opening several files at once keeps %s in the notice", async (_, paths, notice) => {
    w = makeWorld({ "/u/notes.md": "# Notes" });
    await Promise.all(paths.map((p) => w.session.open(p)));
    expect(w.session.getState().error).toBe(notice);
    expect(w.store.openDocs().map((d) => d.path)).toEqual(["/u/notes.md"]);
    // Dismissing the notice clears it; the next failure stands alone.
    w.session.setError(null);
    await w.session.open("/u/missing.txt");
    expect(w.session.getState().error).toBe("No such file: /u/missing.txt");
  });

  test("a handed-over file whose name is not text is named in the notice beside the other failures", async () => {
    w = makeWorld();
    w.session.refuseUnnamable("/u/caf\uFFFD.md");
    expect(w.session.getState().error).toBe(TEXT.nameNotText("/u/caf\uFFFD.md"));
    await w.session.open("/u/report.exe");
    expect(w.session.getState().error).toBe(
      `caf\uFFFD.md: ${TEXT.nameNotText("/u/caf\uFFFD.md")}\nreport.exe: ${TEXT.unsupported("EXE")}`,
    );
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

describe("an edit its editor has not written yet", () => {
  /** An editor holding `text` for `path`, written once when the workspace asks for it. */
  const hold = (path: string, text: string) => {
    let held = true;
    w.store.registerPendingEdit(() => {
      if (held) type(path, text);
      held = false;
    });
  };
  const opened = async () => {
    w = makeWorld({ "/u/a.md": "# A", "/u/b.md": "# B" });
    await w.session.open("/u/b.md");
    await w.session.open("/u/a.md");
  };

  test.each([
    [
      "saving writes it",
      async () => void (await w.session.onSave(w.doc("/u/a.md")!)),
      () => w.disk.get("/u/a.md")?.content,
    ],
    [
      "closing asks about it",
      async () => w.session.requestClose("/u/a.md"),
      () => w.session.getState().confirmClose && w.store.edits.get("/u/a.md"),
    ],
    [
      "switching tabs writes it",
      async () => w.session.activate("/u/b.md"),
      () => w.store.edits.get("/u/a.md"),
    ],
    [
      "quitting asks about it",
      async () => w.session.onWindowCloseRequest(),
      () => w.session.getState().confirmQuit?.includes("/u/a.md") && w.store.edits.get("/u/a.md"),
    ],
    [
      "hiding the page keeps its draft",
      async () => {
        const stop = flushDraftsWhenHidden(w.drafts, w.store.flushPendingEdits);
        window.dispatchEvent(new Event("pagehide"));
        stop();
      },
      () => JSON.parse(localStorage.getItem(fileDraftKey("/u/a.md")) ?? "{}").text,
    ],
  ])("%s", async (_, act, written) => {
    await opened();
    hold("/u/a.md", "# A typed");
    await act();
    expect(written()).toBe("# A typed");
  });

  test("an autosave that comes due saves it", async () => {
    await opened();
    w.settings.autoSave = true;
    type("/u/a.md", "# A t");
    hold("/u/a.md", "# A typed");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(w.disk.get("/u/a.md")?.content).toBe("# A typed");
  });

  test("an edit from outside is not undone by it", async () => {
    await opened();
    hold("/u/a.md", "# A typed");
    w.store.writeEdits((m) => (m.delete("/u/a.md"), m));
    w.store.flushPendingEdits();
    expect(w.store.edits.get("/u/a.md")).toBeUndefined();
  });

  // An editor that hands its text over in pieces: `held` unwritten, else the string it wrote last.
  const handing = (path: string, held: string | null, written?: string) => {
    const text = held ?? written!;
    const made = vi.fn(() => text);
    const wrote = vi.fn();
    const flush = () => {
      if (held !== null) {
        type(path, held);
        wrote();
      }
      held = null;
    };
    w.store.registerPendingEdit(flush, () => ({
      path,
      text: { length: text.length, pieces: () => [text], text: made },
      ...(held === null ? { written } : {}),
    }));
    if (held !== null) w.store.markEditPending(path);
    return { made, wrote };
  };

  test.each([
    {
      name: "unwritten, it is saved from the pieces and written once on disk",
      held: "# A typed",
      written: undefined,
      saved: "# A typed",
      pieces: true,
    },
    {
      name: "written, and still the tab's text, it is saved from the pieces",
      held: null,
      written: "# A t",
      saved: "# A t",
      pieces: true,
    },
    {
      name: "written, but not the tab's text, the tab's text is saved",
      held: null,
      written: "# A old",
      saved: "# A t",
      pieces: false,
    },
  ])("an editor's text in pieces: $name", async ({ held, written, saved, pieces }) => {
    await opened();
    type("/u/a.md", "# A t");
    const e = handing("/u/a.md", held, written);
    let wroteBeforeWrite = false;
    w.host.answer("write_document", (a: Record<string, unknown>) => {
      wroteBeforeWrite = e.wrote.mock.calls.length > 0;
      w.disk.set("/u/a.md", { content: a.content as string, mtime: Date.now() });
      return "UTF-8";
    });
    await w.session.onSave(w.doc("/u/a.md")!);
    expect(w.disk.get("/u/a.md")?.content).toBe(saved);
    expect(e.made.mock.calls.length > 0).toBe(pieces);
    expect(wroteBeforeWrite).toBe(false);
    expect(w.store.hasPendingEdit("/u/a.md")).toBe(false);
    expect(w.doc("/u/a.md")?.content).toBe(saved);
  });
});

describe("what the error dialog says", () => {
  const big = "x".repeat(1000);
  test.each<[string, (w: World) => Promise<unknown>, string, string]>([
    [
      "a text file over the limit: its size and the limit",
      async (w) => {
        w.host.answer("read_document", () =>
          rejection({ code: "document_too_large", message: "text document is too large to open safely" }),
        );
        w.host.answer("file_fingerprint", () => ({ mtime_ms: 1, size: 55_469_056 }));
        await w.session.open("/u/report.log");
      },
      "Couldn’t open report.log",
      "report.log is 52.9 MiB; Quillet opens text files up to 20 MiB.",
    ],
    [
      "an image over the limit whose size cannot be read: the limit",
      async (w) => {
        w.host.answer("read_document", () =>
          rejection({ code: "document_too_large", message: "image is too large to open through this build" }),
        );
        await w.session.open("/u/scan.png");
      },
      "Couldn’t open scan.png",
      "scan.png is larger than Quillet opens: Quillet opens images up to 50 MiB.",
    ],
    [
      "a missing file: the file and the host's words",
      (w) => w.session.open("/u/gone.txt"),
      "Couldn’t open gone.txt",
      "No such file: /u/gone.txt",
    ],
    [
      "a failed save: a save, not an open",
      async (w) => {
        await w.session.open("/u/notes.txt");
        type("/u/notes.txt", big);
        w.host.answer("write_document", () => rejection({ code: "io", message: "Permission denied" }));
        await w.session.onSave(w.doc("/u/notes.txt")!);
      },
      "Couldn’t save notes.txt",
      "Permission denied",
    ],
    [
      "a failed Save As: the dialog's refusal",
      async (w) => {
        await w.session.open("/u/notes.txt");
        w.host.answer("save_file_dialog", () => rejection({ code: "other", message: "path is a directory" }));
        await w.session.onSaveAs(w.doc("/u/notes.txt")!);
      },
      "Couldn’t save notes.txt",
      "path is a directory",
    ],
  ])("%s", async (_name, act, title, message) => {
    w = makeWorld({ "/u/notes.txt": "n" });
    await act(w);
    expect(w.session.getState()).toMatchObject({ errorTitle: title, error: message });
  });

  test("launch paths that are not files are each told by name and why", () => {
    w = makeWorld();
    w.session.refusePath("/w/docs", "is a folder, not a file");
    expect(w.session.getState()).toMatchObject({
      errorTitle: "Couldn’t open docs",
      error: "“/w/docs” is a folder, not a file.",
    });
    w.session.refusePath("/w/missing.md", "does not exist");
    expect(w.session.getState()).toMatchObject({
      errorTitle: "Couldn’t open these files",
      error: "docs: “/w/docs” is a folder, not a file.\nmissing.md: “/w/missing.md” does not exist.",
    });
  });

  test("an open and a save failing together are listed under one title that says both", async () => {
    w = makeWorld({ "/u/notes.txt": "n" });
    await w.session.open("/u/notes.txt");
    type("/u/notes.txt", "typed");
    w.host.answer("write_document", () => rejection({ code: "io", message: "No space left on device" }));
    await w.session.onSave(w.doc("/u/notes.txt")!);
    await w.session.open("/u/gone.txt");
    expect(w.session.getState()).toMatchObject({
      errorTitle: "Couldn’t open or save these files",
      error: "notes.txt: No space left on device\ngone.txt: No such file: /u/gone.txt",
    });
    w.session.setError(null);
    expect(w.session.getState()).toMatchObject({ errorTitle: null, error: null });
  });
});

describe("where the file dialogs start", () => {
  test.each<[string, (w: World) => Promise<unknown>, string, unknown]>([
    [
      "Save As of a file: beside it",
      async (w) => w.session.onSaveAs(w.doc("/u/d/notes.txt")!),
      "save_file_dialog",
      "/u/d/notes.txt",
    ],
    [
      "Save As of an untitled document: where the dialog was last",
      async (w) => w.session.onSaveAs(w.doc(w.session.newDocument())!),
      "save_file_dialog",
      undefined,
    ],
    [
      "Open with a file in front: beside it",
      (w) => w.session.onOpenDialog(),
      "open_file_dialog",
      "/u/d/notes.txt",
    ],
    [
      "Open with a web page in front: where the dialog was last",
      async (w) => (w.session.openLiveUrl("example.com"), w.session.onOpenDialog()),
      "open_file_dialog",
      undefined,
    ],
  ])("%s", async (_n, act, command, near) => {
    w = makeWorld({ "/u/d/notes.txt": "n" });
    await w.session.open("/u/d/notes.txt");
    await act(w);
    expect((w.host.callsOf(command)[0] as Record<string, unknown>).nearPath).toBe(near);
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

  test("two untitled documents have distinct titles until their first words are typed", () => {
    w = makeWorld();
    const a = w.session.newDocument();
    const b = w.session.newDocument("md");
    const titles = () => w.store.openDocs().map((d) => w.session.titleFor(d));
    expect(titles()).toEqual(["Untitled 1", "Untitled 2"]);
    w.session.onTxtChange(b, "", "  \n ");
    expect(titles()).toEqual(["Untitled 1", "Untitled 2"]);
    w.session.onTxtChange(a, "", "Shopping list");
    expect(titles()).toEqual(["Shopping list", "Untitled 2"]);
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
    w.session.restoreUntitled([
      { path: "untitled:7", format: "txt" },
      { path: "untitled:2", format: "md" },
      { path: "/u/not-untitled.txt", format: "txt" },
    ]);
    expect(w.store.openDocs().map((d) => [d.path, d.format])).toEqual([
      ["untitled:7", "txt"],
      ["untitled:2", "md"],
    ]);
    expect(w.store.getEditSnapshot("untitled:7")).toBe("kept text");
    expect(w.session.isDirty(w.doc("untitled:7")!)).toBe(true);
    expect(w.session.newDocument()).toBe("untitled:8");
  });
});
