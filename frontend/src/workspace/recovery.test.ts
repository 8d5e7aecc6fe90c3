import { describe, expect, it } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { makeWorld, setUpSessionWorlds, type World } from "../test/sessionWorld";
import { DOCX_MIME, type RecoverySnapshot } from "./recovery";

setUpSessionWorlds();

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

/** The snapshot text the old program handed to the host, after prepareSetupRecovery. */
async function prepared(w: World): Promise<string | undefined> {
  await w.session.prepareSetupRecovery();
  return w.host.callsOf("save_setup_recovery")[0]?.snapshot as string | undefined;
}

function newProgram(snapshot: string | null, files: Record<string, string> = {}) {
  const w = makeWorld(files);
  w.host.answer("load_setup_recovery", snapshot);
  w.host.answer("clear_setup_recovery", null);
  return w;
}

const open = (w: World, doc: Partial<OpenDocument> & { path: string; format: OpenDocument["format"] }) =>
  w.store.setOpenDocs((docs) => [
    ...docs,
    {
      displayName: doc.path.split("/").pop()!,
      content: "",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 5, size: 7 },
      ...doc,
    },
  ]);

describe("the setup-recovery snapshot", () => {
  it("carries text edits, page buffers, Word and image bytes, views and fingerprints across, all dirty", async () => {
    const old = makeWorld({ "/d/notes.md": "# old", "/d/site/index.html": "<p>a</p>" });
    old.host.answer("save_setup_recovery", null);
    await old.session.open("/d/notes.md");
    await old.session.open("/d/site/index.html");
    old.type("/d/notes.md", "# typed");
    old.viewState.setView("/d/notes.md", "source");
    old.store.writeHtmlPages(
      () =>
        new Map([
          [
            "/d/site/index.html",
            new Map([["/d/site/b.html", { original: "b", edited: "b2", encoding: "UTF-8" }]]),
          ],
        ]),
    );
    open(old, { path: "/d/report.docx", format: "docx", assetUrl: "quillet-stream://x" });
    open(old, { path: "/d/pic.jpg", format: "image", assetUrl: "quillet-stream://y" });
    open(old, { path: "/d/clean.txt", format: "txt", content: "same" });
    old.store.setDocxDirty(() => new Set(["/d/report.docx"]));
    old.store.setImageDirty(() => new Set(["/d/pic.jpg"]));
    old.session.registerDocxSaver("/d/report.docx", async () => new Uint8Array([80, 75, 3, 4]));
    const formats: unknown[] = [];
    old.session.registerImageSaver("/d/pic.jpg", async (format) => {
      formats.push(format);
      return { buffer: new Uint8Array([255, 216]).buffer, extension: "jpg", mime: "image/jpeg" };
    });
    old.session.activate("/d/notes.md");

    const text = await prepared(old);
    expect(old.host.callNames()).toContain("shell:window.destroy");
    const snapshot = JSON.parse(text!) as RecoverySnapshot;
    expect(formats).toEqual(["jpeg"]);
    expect(snapshot.documents.map((e) => e.document.path)).toEqual([
      "/d/notes.md",
      "/d/site/index.html",
      "/d/report.docx",
      "/d/pic.jpg",
    ]);
    expect(snapshot.documents[2].binary).toEqual({ base64: "UEsDBA==", mime: DOCX_MIME });
    expect(JSON.stringify(snapshot)).not.toContain("assetUrl");

    const w = newProgram(text!);
    expect(await w.session.restoreSetupRecovery()).toBe("/d/notes.md");
    expect(w.store.getEditSnapshot("/d/notes.md")).toBe("# typed");
    expect(w.viewState.viewOf("/d/notes.md")).toBe("source");
    expect(w.store.htmlPages().get("/d/site/index.html")?.get("/d/site/b.html")?.edited).toBe("b2");
    expect(w.doc("/d/report.docx")?.content).toBe("UEsDBA==");
    expect(w.doc("/d/pic.jpg")?.content).toBe("data:image/jpeg;base64,/9g=");
    expect(w.doc("/d/report.docx")?.assetUrl).toBeUndefined();
    for (const d of w.store.openDocs()) expect(w.session.isDirty(d)).toBe(true);
    expect(w.session.fingerprintOf("/d/report.docx")).toEqual({ mtimeMs: 5, size: 7 });
    expect(w.host.callNames()).toContain("clear_setup_recovery");
  });

  it("keeps a dirty Word or image tab whose viewer never mounted from the bytes the tab holds", async () => {
    const old = makeWorld();
    old.host.answer("save_setup_recovery", null);
    open(old, { path: "/d/restored.docx", format: "docx", content: "UEsDBA==" });
    open(old, { path: "/d/restored.png", format: "image", content: "data:image/png;base64,iVBO" });
    old.store.setDocxDirty(() => new Set(["/d/restored.docx"]));
    old.store.setImageDirty(() => new Set(["/d/restored.png"]));
    const snapshot = JSON.parse((await prepared(old))!) as RecoverySnapshot;
    expect(snapshot.documents.map((e) => e.binary)).toEqual([
      { base64: "UEsDBA==", mime: DOCX_MIME },
      { base64: "iVBO", mime: "image/png" },
    ]);
  });

  it("fails the whole snapshot for a Word file whose bytes are nowhere, and keeps the window", async () => {
    const old = makeWorld();
    open(old, {
      path: "/d/big.docx",
      format: "docx",
      assetUrl: "quillet-stream://z",
      displayName: "big.docx",
    });
    old.store.setDocxDirty(() => new Set(["/d/big.docx"]));
    expect(await prepared(old)).toBeUndefined();
    expect(old.host.callNames()).not.toContain("shell:window.destroy");
    expect(old.session.getState().error).toBe(
      "Setup could not preserve unsaved changes: Could not preserve big.docx.",
    );
  });

  it("aborts a restore whose Word entry has no bytes, changes nothing and keeps the file", async () => {
    const snapshot: RecoverySnapshot = {
      version: 1,
      activePath: null,
      documents: [
        { document: { path: "/d/a.txt", displayName: "a.txt", format: "txt", content: "" }, editedText: "x" },
        { document: { path: "/d/w.docx", displayName: "w.docx", format: "docx", content: "" } },
      ],
    };
    const w = newProgram(JSON.stringify(snapshot));
    expect(await w.session.restoreSetupRecovery()).toBeNull();
    expect(w.session.getState().error).toBe(
      "Setup recovery could not be restored: Recovery data is missing for w.docx.",
    );
    expect(w.store.openDocs()).toEqual([]);
    expect(w.host.callNames()).not.toContain("clear_setup_recovery");
  });

  it.each([null, "", "not json", '{"version":2,"documents":[]}', '{"version":1}'])(
    "treats %j as no snapshot",
    async (stored) => {
      const w = newProgram(stored);
      expect(await w.session.restoreSetupRecovery()).toBeNull();
      expect(w.session.getState().error).toBeNull();
      expect(w.host.callNames()).not.toContain("clear_setup_recovery");
    },
  );

  const txt = (path: string, editedText = "e") => ({
    document: { path, displayName: path, format: "txt" as const, content: "" },
    editedText,
  });

  it.each([
    ["the snapshot's active path when restored", "/d/b.txt", null, "/d/b.txt"],
    ["the first document when the active path was not restored", "/d/clean.txt", null, "/d/a.txt"],
    ["none when a tab is already active", "/d/clean.txt", "/d/open.txt", null],
    ["the snapshot's active path even over an active tab", "/d/b.txt", "/d/open.txt", "/d/b.txt"],
  ])("activates %s", async (_n, activePath, alreadyActive, chosen) => {
    const w = newProgram(
      JSON.stringify({ version: 1, activePath, documents: [txt("/d/a.txt"), txt("/d/b.txt")] }),
    );
    if (alreadyActive) {
      open(w, { path: alreadyActive, format: "txt" });
      w.session.activate(alreadyActive);
    }
    expect(await w.session.restoreSetupRecovery()).toBe(chosen);
  });

  it("raises the untitled counter past restored numbers and renumbers a clash with another open draft", async () => {
    const w = newProgram(
      JSON.stringify({
        version: 1,
        activePath: "untitled:1",
        documents: [
          txt("untitled:1", "from the snapshot"),
          txt("untitled:5", "five"),
          txt("untitled:2", "kept draft"),
        ],
      }),
    );
    // Drafts restored at start: untitled:1 holds other text, untitled:2 the same text as the snapshot.
    w.session.restoreUntitled([
      { path: "untitled:1", format: "txt" },
      { path: "untitled:2", format: "txt" },
    ]);
    w.type("untitled:1", "someone else's note");
    w.type("untitled:2", "kept draft");
    await flush();
    const chosen = await w.session.restoreSetupRecovery();
    const tabs = w.store.openDocs().map((d) => [d.path, w.store.getEditSnapshot(d.path)]);
    expect(tabs).toEqual([
      ["untitled:1", "someone else's note"],
      ["untitled:2", "kept draft"],
      ["untitled:6", "from the snapshot"],
      ["untitled:5", "five"],
    ]);
    expect(chosen).toBe("untitled:6");
    expect(w.session.newDocument()).toBe("untitled:7");
  });
});
