import { describe, expect, test, vi } from "vitest";
import { deferred } from "../test/fakeHost";
import { fileDraftKey } from "../keysAndEvents";
import { TEXT } from "./sessionCore";
import { imageCopyName, untitledSaveName } from "./documentSaver";
import { makeWorld, setUpSessionWorlds, type World } from "../test/sessionWorld";

setUpSessionWorlds();

let w: World;
const type = (path: string, text: string) => w.type(path, text);
/** Word documents open as the host answers them: their bytes by stream, no text. */
const answerDocxReads = () =>
  w.host.answer("read_document", (a: Record<string, unknown>) => {
    const f = w.disk.get(a.path as string)!;
    return { path: a.path, content: "", mtime_ms: f.mtime, size: f.content.length, stream_token: "stream-1" };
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

  test.each<[string, string, string, "save" | "autosave" | "saveAs", [string, string] | null]>([
    ["windows-1252", "windows-1252", "/u/a.txt", "save", ["Saved a.txt", "success"]],
    ["windows-1252", "windows-1252", "/u/a.txt", "autosave", null],
    [
      "windows-1252",
      "UTF-8",
      "/u/a.txt",
      "save",
      ["Saved a.txt as UTF-8: windows-1252 cannot hold some characters", "info"],
    ],
    // Nobody asked for an autosave, but the bytes changed form all the same.
    [
      "windows-1252",
      "UTF-8",
      "/u/a.txt",
      "autosave",
      ["Saved a.txt as UTF-8: windows-1252 cannot hold some characters", "info"],
    ],
    [
      "Shift_JIS",
      "UTF-8",
      "/u/b.txt",
      "saveAs",
      ["Saved b.txt as UTF-8: Shift_JIS cannot hold some characters", "info"],
    ],
    [
      "UTF-16LE",
      "UTF-8",
      "/u/a.txt",
      "save",
      ["Saved a.txt as UTF-8: UTF-16LE text is always saved as UTF-8", "info"],
    ],
  ])(
    "a file read as %s and written as %s: %s by %s tells %j",
    async (readIn, written, target, how, toast) => {
      w = makeWorld({ "/u/a.txt": "caf\u00e9" });
      w.host.answer("read_document", (a: Record<string, unknown>) => {
        const f = w.disk.get(a.path as string)!;
        return {
          path: a.path,
          content: f.content,
          lossy: false,
          encoding: readIn,
          mtime_ms: f.mtime,
          size: new TextEncoder().encode(f.content).length,
        };
      });
      w.host.answer("write_document", (a: Record<string, unknown>) => {
        w.touch(a.path as string, a.content as string);
        return written;
      });
      w.host.answer("save_file_dialog", target);
      w.settings.autoSave = how === "autosave";
      await w.session.open("/u/a.txt");
      type("/u/a.txt", "caf\u00e9 \u2603");
      if (how === "autosave") await vi.advanceTimersByTimeAsync(1000);
      else if (how === "save") await w.session.onSave(w.doc("/u/a.txt")!);
      else await w.session.onSaveAs(w.doc("/u/a.txt")!);
      expect(w.host.callsOf("write_document")).toHaveLength(1);
      expect(w.host.callsOf("write_document")[0]).toMatchObject({ encoding: readIn });
      expect(w.toasts).toEqual(toast ? [toast] : []);
      expect(w.doc(target)!.encoding).toBe(written);
    },
  );

  test("keystrokes typed while the file is written stay unsaved, with a draft against the new text", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "one two");
    const write = deferred<string>();
    w.host.answer("write_document", (a: Record<string, unknown>) =>
      write.promise.then((enc) => {
        w.touch("/u/a.txt", a.content as string);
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

  test.each([
    ["the pane's own save", (path: string) => w.session.onDocxSave(path, new TextEncoder().encode("PK-one"))],
    ["the workspace's save", (path: string) => w.session.onSave(w.doc(path)!)],
  ])("a Word edit made while the file is written stays unsaved (%s)", async (_name, save) => {
    w = makeWorld({ "/u/a.docx": "PK-old" });
    answerDocxReads();
    await w.session.open("/u/a.docx");
    w.session.registerDocxSaver("/u/a.docx", async () => new TextEncoder().encode("PK-one").buffer);
    w.session.onDocxChange("/u/a.docx");
    const write = deferred<void>();
    w.host.answer("write_document_base64", (a: Record<string, unknown>) =>
      write.promise.then(() => void w.touch("/u/a.docx", atob(a.contentBase64 as string))),
    );
    const saving = save("/u/a.docx");
    await w.host.settle();
    w.session.onDocxChange("/u/a.docx");
    write.resolve();
    await saving;
    expect(w.disk.get("/u/a.docx")!.content).toBe("PK-one");
    expect(w.session.isDirty(w.doc("/u/a.docx")!)).toBe(true);
    // Saved again with nothing typed meanwhile, it is clean.
    w.host.answer("write_document_base64", (a: Record<string, unknown>) => {
      w.touch("/u/a.docx", atob(a.contentBase64 as string));
    });
    await save("/u/a.docx");
    expect(w.session.isDirty(w.doc("/u/a.docx")!)).toBe(false);
  });

  test("a file read with undecodable bytes is not written by a save without an edit", async () => {
    w = makeWorld({ "/u/bad.md": "caf\uFFFD \uFFFD\uFFFD" });
    w.host.answer("read_document", (a: Record<string, unknown>) => {
      const f = w.disk.get(a.path as string)!;
      const size = new TextEncoder().encode(f.content).length;
      return { path: a.path, content: f.content, lossy: true, encoding: "UTF-8", mtime_ms: f.mtime, size };
    });
    await w.session.open("/u/bad.md");
    expect(await w.session.onSave(w.doc("/u/bad.md")!)).toBe("/u/bad.md");
    expect(w.host.callsOf("write_document")).toHaveLength(0);
    type("/u/bad.md", "café fixed");
    await w.session.onSave(w.doc("/u/bad.md")!);
    expect(w.disk.get("/u/bad.md")!.content).toBe("café fixed");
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
    answerDocxReads();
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

  test("a new Word document is saved through Save As with the bytes its pane answers", async () => {
    w = makeWorld();
    // The written file is read back as the tab's new source, served by a stream token.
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
    const path = w.session.newDocument("docx");
    w.session.registerDocxSaver(path, async () => new TextEncoder().encode("PK-new").buffer);
    w.session.onDocxChange(path);
    w.host.answer("save_file_dialog", "/u/Report.docx");
    expect(await w.session.onSave(w.doc(path)!)).toBe("/u/Report.docx");
    expect(w.host.callsOf("save_file_dialog")).toEqual([{ defaultName: "untitled.docx", format: "docx" }]);
    expect(w.disk.get("/u/Report.docx")!.content).toBe("PK-new");
    expect(w.store.activePath()).toBe("/u/Report.docx");
    expect(w.session.isDirty(w.doc("/u/Report.docx")!)).toBe(false);
  });

  test.each([
    ["a text", "while the dialog is up", "/u/a.txt"],
    ["a text", "while the file is written", "/u/a.txt"],
    ["a Word", "while the dialog is up", "/u/a.docx"],
    ["a Word", "while its bytes are taken", "/u/a.docx"],
    ["a Word", "while the file is written", "/u/a.docx"],
  ])("Save As of %s document keeps an edit made %s", async (_kind, phase, path) => {
    const docx = path.endsWith(".docx");
    w = makeWorld({ [path]: docx ? "PK-old" : "old" });
    if (docx) answerDocxReads();
    await w.session.open(path);
    // The pane answers the bytes of whatever it holds when it is asked.
    let held = "PK-one";
    // While a gate is up, the pane's answer is on its way: what it holds when asked, not what follows.
    let gate: ReturnType<typeof deferred<void>> | null = null;
    if (docx)
      w.session.registerDocxSaver(path, async () => {
        const now = held;
        if (gate) await gate.promise;
        return new TextEncoder().encode(now).buffer;
      });
    const edit = (text: string) => {
      if (!docx) return type(path, text);
      held = text;
      w.session.onDocxChange(path);
    };
    edit(docx ? "PK-one" : "one");
    const dialog = deferred<string>();
    w.host.answer("save_file_dialog", () => dialog.promise);
    const write = deferred<void>();
    const command = docx ? "write_document_base64" : "write_document";
    w.host.answer(command, (a: Record<string, unknown>) =>
      write.promise.then(() => {
        w.touch(a.path as string, docx ? atob(a.contentBase64 as string) : (a.content as string));
        return docx ? null : "UTF-8";
      }),
    );
    const saving = w.session.onSaveAs(w.doc(path)!);
    await w.host.settle();
    const latest = docx ? "PK-two" : "two";
    if (phase === "while the dialog is up") {
      edit(latest);
      dialog.resolve("/u/b" + path.slice(-5));
      await w.host.settle();
    } else if (phase === "while its bytes are taken") {
      const taking = deferred<void>();
      gate = taking;
      dialog.resolve("/u/b" + path.slice(-5));
      await w.host.settle();
      edit(latest);
      gate = null;
      taking.resolve();
      await w.host.settle();
    } else {
      dialog.resolve("/u/b" + path.slice(-5));
      await w.host.settle();
      expect(w.host.callsOf(command)).toHaveLength(1);
      edit(latest);
    }
    write.resolve();
    const target = await saving;
    expect(target).toBe("/u/b" + path.slice(-5));
    const doc = w.doc(target!)!;
    // What the tab shows: a Word tab with a stream address loads the file; otherwise it holds its own.
    const shown = docx
      ? doc.assetUrl
        ? w.disk.get(target!)!.content
        : atob(doc.content)
      : w.store.getEditSnapshot(target!);
    expect(shown).toBe(latest);
    expect(w.session.isDirty(doc)).toBe(w.disk.get(target!)!.content !== latest);
    // The next save writes the edit and leaves the tab clean.
    w.host.answer(command, (a: Record<string, unknown>) => {
      w.touch(a.path as string, docx ? atob(a.contentBase64 as string) : (a.content as string));
      return docx ? null : "UTF-8";
    });
    await w.session.onSave(w.doc(target!)!);
    expect(w.disk.get(target!)!.content).toBe(latest);
    expect(w.session.isDirty(w.doc(target!)!)).toBe(false);
    expect(w.disk.get(path)!.content).toBe(docx ? "PK-old" : "old");
  });

  test.each([
    ["an image, by Save", "/u/a.png", (path: string) => w.session.onSave(w.doc(path)!)],
    ["a Word document, by Save", "/u/a.docx", (path: string) => w.session.onSave(w.doc(path)!)],
    [
      "a Word document, by its pane's own save",
      "/u/a.docx",
      (path: string) => w.session.onDocxSave(path, new TextEncoder().encode("PK-again")),
    ],
  ])("saving %s with no edit writes nothing and says there is nothing to save", async (_n, path, save) => {
    w = makeWorld({ [path]: "original" });
    w.host.answer("read_document", (a: Record<string, unknown>) => {
      const f = w.disk.get(a.path as string)!;
      return { path: a.path, content: "", mtime_ms: f.mtime, size: 8, stream_token: "stream-1" };
    });
    await w.session.open(path);
    const saver = vi.fn(async () => new TextEncoder().encode("re-encoded").buffer);
    if (path.endsWith(".docx")) w.session.registerDocxSaver(path, saver);
    else w.session.registerImageSaver(path, saver as never);
    expect(await save(path)).toBeTruthy();
    expect(w.disk.get(path)!.content).toBe("original");
    expect(w.host.callsOf("write_document_base64")).toEqual([]);
    expect(w.toasts).toContainEqual([TEXT.nothingToSave(path.slice(3)), "info"]);
    expect(saver).not.toHaveBeenCalled();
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

describe("saving an edited image", () => {
  // Bytes that pass for a whole file of each format.
  const PNG = [
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 73, 69, 78, 68, 0xae, 0x42, 0x60,
    0x82,
  ];
  const WEBP = [82, 73, 70, 70, 12, 0, 0, 0, 87, 69, 66, 80, 0, 0, 0, 0, 0, 0, 0, 0];
  const exported = (bytes: number[], extension: string) => ({
    buffer: new Uint8Array(bytes).buffer,
    extension,
    mime: `image/${extension}`,
  });

  let token = 0;
  const openImage = async (path: string) => {
    w = makeWorld({ [path]: "original" });
    w.host.answer("read_document", (a: Record<string, unknown>) => {
      const f = w.disk.get(a.path as string)!;
      return {
        path: a.path,
        content: "",
        encoding: "binary",
        mtime_ms: f.mtime,
        size: new TextEncoder().encode(f.content).length,
        stream_token: `stream-${++token}`,
      };
    });
    await w.session.open(path);
    w.session.onImageChange(path);
  };

  test.each<[string, string, () => Promise<unknown>, string | null]>([
    [
      "PNG bytes under a .webp name",
      "/u/a.webp",
      async () => exported(PNG, "png"),
      "could not export image canvas",
    ],
    [
      "WebP bytes labelled as WebP but cut short",
      "/u/a.webp",
      async () => exported(WEBP.slice(0, 16), "webp"),
      "could not export image canvas",
    ],
    [
      "an export that fails",
      "/u/a.png",
      () => Promise.reject(new Error("image export is too large (9 pixels)")),
      "image export is too large (9 pixels)",
    ],
  ])("%s leaves the file as it was, with the error shown", async (_, path, saver, error) => {
    await openImage(path);
    w.session.registerImageSaver(path, saver as never);
    expect(await w.session.onSave(w.doc(path)!)).toBeNull();
    expect(w.disk.get(path)!.content).toBe("original");
    expect(w.host.callsOf("write_document_base64")).toEqual([]);
    expect(w.session.getState().error).toBe(error);
    expect(w.session.isDirty(w.doc(path)!)).toBe(true);
  });

  test("a file changed on disk is not overwritten: its question is asked instead", async () => {
    await openImage("/u/a.png");
    w.session.registerImageSaver("/u/a.png", async () => exported(PNG, "png"));
    w.touch("/u/a.png", "someone else's");
    expect(await w.session.onSave(w.doc("/u/a.png")!)).toBeNull();
    expect(w.disk.get("/u/a.png")!.content).toBe("someone else's");
    expect(w.session.getState().conflicts).toEqual(["/u/a.png"]);
  });

  test("a saved image is read back as the tab's new source, clean", async () => {
    await openImage("/u/a.webp");
    const saver = vi.fn(async () => exported(WEBP, "webp"));
    w.session.registerImageSaver("/u/a.webp", saver);
    const before = w.doc("/u/a.webp")!.assetUrl;
    expect(await w.session.onSave(w.doc("/u/a.webp")!)).toBe("/u/a.webp");
    expect(saver).toHaveBeenCalledWith("webp", { autosave: undefined });
    expect([...w.disk.get("/u/a.webp")!.content].map((c) => c.charCodeAt(0))).toEqual(WEBP);
    expect(w.doc("/u/a.webp")!.assetUrl).not.toBe(before);
    expect(w.session.isDirty(w.doc("/u/a.webp")!)).toBe(false);
  });

  test("an edit made while the image is written stays unsaved, and the viewer keeps it", async () => {
    await openImage("/u/a.png");
    w.session.registerImageSaver("/u/a.png", async () => exported(PNG, "png"));
    const write = deferred<void>();
    w.host.answer("write_document_base64", (a: Record<string, unknown>) =>
      write.promise.then(() => void w.touch("/u/a.png", atob(a.contentBase64 as string))),
    );
    const before = w.doc("/u/a.png")!.assetUrl;
    const saving = w.session.onSave(w.doc("/u/a.png")!);
    await w.host.settle();
    w.session.onImageChange("/u/a.png");
    write.resolve();
    expect(await saving).toBe("/u/a.png");
    expect(w.session.isDirty(w.doc("/u/a.png")!)).toBe(true);
    // A new source would start the viewer over, dropping the edit that is not in the file.
    expect(w.doc("/u/a.png")!.assetUrl).toBe(before);
    // Saved again with nothing changed meanwhile, it is clean and shows the written file.
    w.host.answer("write_document_base64", (a: Record<string, unknown>) => {
      w.touch("/u/a.png", atob(a.contentBase64 as string));
    });
    await w.session.onSave(w.doc("/u/a.png")!);
    expect(w.session.isDirty(w.doc("/u/a.png")!)).toBe(false);
    expect(w.doc("/u/a.png")!.assetUrl).not.toBe(before);
  });

  test.each(["while the copy is taken", "while the copy is written"])(
    "Save As keeps an image edit made %s: the tab moves to the copy with its viewer's source, unsaved",
    async (phase) => {
      await openImage("/u/a.png");
      const taking = deferred<void>();
      w.session.registerImageSaver("/u/a.png", async () => {
        await taking.promise;
        return exported(PNG, "png");
      });
      const write = deferred<void>();
      w.host.answer("write_document_base64", (a: Record<string, unknown>) =>
        write.promise.then(() => void w.touch(a.path as string, atob(a.contentBase64 as string))),
      );
      w.host.answer("save_file_dialog", "/u/copies/a-edited.png");
      const before = w.doc("/u/a.png")!.assetUrl;
      const saving = w.session.onSaveAs(w.doc("/u/a.png")!);
      await w.host.settle();
      if (phase === "while the copy is taken") w.session.onImageChange("/u/a.png");
      taking.resolve();
      await w.host.settle();
      if (phase === "while the copy is written") w.session.onImageChange("/u/a.png");
      write.resolve();
      const target = "/u/copies/a-edited.png";
      expect(await saving).toBe(target);
      expect(w.disk.get(target)!.content.length).toBe(PNG.length);
      const moved = w.doc(target)!;
      expect(w.doc("/u/a.png")).toBeUndefined();
      // The viewer's source stays, and with it the edit the copy does not hold yet.
      expect(moved.assetUrl).toBe(before);
      expect(w.session.isDirty(moved)).toBe(true);
      // The next save writes the whole edit to the copy and shows the copy.
      w.host.answer("write_document_base64", (a: Record<string, unknown>) => {
        w.touch(a.path as string, atob(a.contentBase64 as string) + "!");
      });
      expect(await w.session.onSave(moved)).toBe(target);
      expect(w.disk.get(target)!.content.endsWith("!")).toBe(true);
      expect(w.session.isDirty(w.doc(target)!)).toBe(false);
      expect(w.doc(target)!.assetUrl).not.toBe(before);
      expect(w.disk.get("/u/a.png")!.content).toBe("original");
    },
  );

  test("Save As of an image with no edit since its copy was taken moves the tab onto the copy, clean", async () => {
    await openImage("/u/a.png");
    w.session.registerImageSaver("/u/a.png", async () => exported(PNG, "png"));
    w.host.answer("save_file_dialog", "/u/a-edited.png");
    const before = w.doc("/u/a.png")!.assetUrl;
    expect(await w.session.onSaveAs(w.doc("/u/a.png")!)).toBe("/u/a-edited.png");
    expect(w.doc("/u/a-edited.png")!.assetUrl).not.toBe(before);
    expect(w.session.isDirty(w.doc("/u/a-edited.png")!)).toBe(false);
  });

  test("autosave asks the viewer for an autosave export, and writes nothing when it declines", async () => {
    await openImage("/u/a.png");
    w.settings.autoSave = true;
    const saver = vi.fn(async () => null);
    w.session.registerImageSaver("/u/a.png", saver);
    w.session.onImageChange("/u/a.png");
    await vi.advanceTimersByTimeAsync(1000);
    expect(saver).toHaveBeenCalledWith("png", { autosave: true });
    expect(w.disk.get("/u/a.png")!.content).toBe("original");
  });
});
