import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { Buffer } from "node:buffer";
import { crc32 as zlibCrc32 } from "node:zlib";
import { draftKey, fileDraftKey } from "../keysAndEvents";
import { buildBlankDocx, crc32, dosDateTime } from "./blankDocx";
import { base64ToArrayBuffer, bytesToBase64, mimeForImageFormat } from "../bytes";
import { EDIT_PAUSE_MS, createDocumentStore } from "./documentStore";
import { createDrafts } from "./drafts";
import { createViewState, documentScroller, storedSelection } from "./viewState";
import type { OpenDocument } from "../hostBridge";
import { subscribeToasts } from "../chrome/toasts";
import { exportMarkdown, type ExportDeps } from "./markdownShare";

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("drafts", () => {
  test("fast typing writes once per 400 ms, and a flush writes the pending text at once", () => {
    const d = createDrafts();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    for (const t of ["a", "ab", "abc"]) d.scheduleDraft("untitled:1", t);
    vi.advanceTimersByTime(399);
    expect(localStorage.getItem(draftKey("untitled:1"))).toBeNull();
    vi.advanceTimersByTime(1);
    expect(localStorage.getItem(draftKey("untitled:1"))).toBe("abc");
    expect(setItem).toHaveBeenCalledTimes(1);
    d.scheduleFileDraft("/u/a.txt", { base: "x", text: "xy" });
    d.flushAllDrafts();
    expect(d.readFileDraft("/u/a.txt")).toEqual({ base: "x", text: "xy" });
    setItem.mockRestore();
  });

  test("a pending write is performed when the page is hidden", async () => {
    const { flushDraftsWhenHidden } = await import("./drafts");
    const d = createDrafts();
    const stop = flushDraftsWhenHidden(d);
    d.scheduleDraft("untitled:2", "typed just now");
    window.dispatchEvent(new Event("pagehide"));
    expect(localStorage.getItem(draftKey("untitled:2"))).toBe("typed just now");
    stop();
  });

  test("deleting cancels the pending write", () => {
    const d = createDrafts();
    d.scheduleDraft("untitled:1", "a");
    d.deleteDraft("untitled:1");
    vi.advanceTimersByTime(1000);
    expect(localStorage.getItem(draftKey("untitled:1"))).toBeNull();
  });

  test.each([
    ['{"base":1,"text":"x"}', null],
    ["not json", null],
    ['{"base":"a","text":"b"}', { base: "a", text: "b" }],
  ])("the file draft %s reads as %j", (stored, record) => {
    localStorage.setItem(fileDraftKey("/u/a.txt"), stored);
    expect(createDrafts().readFileDraft("/u/a.txt")).toEqual(record);
  });

  test("a draft the storage refused is remembered until a write succeeds or it is deleted", () => {
    const d = createDrafts();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(d.writeFileDraft("/u/a.txt", { base: "", text: "x" })).toBe(false);
    expect(d.writeDraft("untitled:3", "y")).toBe(false);
    expect(d.unstoredDraftPaths().sort()).toEqual(["/u/a.txt", "untitled:3"]);
    setItem.mockRestore();
    expect(d.writeFileDraft("/u/a.txt", { base: "", text: "x" })).toBe(true);
    d.deleteDraft("untitled:3");
    expect(d.unstoredDraftPaths()).toEqual([]);
  });

  test("a draft too large for the storage is not tried, and an older one of the path goes", () => {
    const d = createDrafts(400, 10);
    expect(d.writeFileDraft("/u/a.txt", { base: "abc", text: "abcd" })).toBe(true);
    expect(d.writeFileDraft("/u/a.txt", { base: "abcdef", text: "abcdefg" })).toBe(false);
    expect(d.readFileDraft("/u/a.txt")).toBeNull();
    expect(d.unstoredDraftPaths()).toEqual(["/u/a.txt"]);
  });
});

describe("blank Word package", () => {
  // Reads the archive's central directory back: name, method, sizes and CRC of every entry.
  function entries(zip: Uint8Array) {
    const v = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    const eocd = zip.length - 22;
    expect(v.getUint32(eocd, true)).toBe(0x06054b50);
    const count = v.getUint16(eocd + 10, true);
    let at = v.getUint32(eocd + 16, true);
    const out = [];
    for (let i = 0; i < count; i++) {
      expect(v.getUint32(at, true)).toBe(0x02014b50);
      const nameLen = v.getUint16(at + 28, true);
      const local = v.getUint32(at + 42, true);
      const name = new TextDecoder().decode(zip.subarray(at + 46, at + 46 + nameLen));
      const size = v.getUint32(at + 24, true);
      const dataStart = local + 30 + v.getUint16(local + 26, true) + v.getUint16(local + 28, true);
      out.push({
        name,
        method: v.getUint16(at + 10, true),
        crc: v.getUint32(at + 16, true),
        data: zip.subarray(dataStart, dataStart + size),
      });
      at += 46 + nameLen;
    }
    return out;
  }

  test("holds exactly the seven parts, stored, each with a correct CRC-32", () => {
    const list = entries(buildBlankDocx(new Date(2024, 4, 6, 13, 45, 31)));
    expect(list.map((e) => e.name)).toEqual([
      "[Content_Types].xml",
      "_rels/.rels",
      "word/_rels/document.xml.rels",
      "word/document.xml",
      "word/styles.xml",
      "docProps/core.xml",
      "docProps/app.xml",
    ]);
    for (const e of list) {
      expect(e.method).toBe(0);
      expect(e.crc).toBe(zlibCrc32(e.data));
      expect(new TextDecoder().decode(e.data)).toMatch(
        /^<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>\n</,
      );
    }
    const doc = new DOMParser().parseFromString(new TextDecoder().decode(list[3].data), "application/xml");
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
  });

  test("CRC-32 and DOS times follow ZIP's rules", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
    expect(dosDateTime(new Date(2024, 4, 6, 13, 45, 31))).toEqual({
      time: 13 * 2048 + 45 * 32 + 15,
      date: 44 * 512 + 5 * 32 + 6,
    });
    expect(dosDateTime(new Date(1975, 0, 1)).date >> 9).toBe(0);
  });
});

describe("bytes", () => {
  test("base64 both ways", () => {
    expect(bytesToBase64(new TextEncoder().encode("abc"))).toBe("YWJj");
    // Longer than the slices the encoder works in. Compared as one text and one buffer: an element by
    // element comparison of 100 000 bytes takes seconds on a busy machine.
    const big = new Uint8Array(100_000).map((_, i) => i % 251);
    const text = bytesToBase64(big);
    expect(text).toBe(Buffer.from(big).toString("base64"));
    expect(Buffer.from(base64ToArrayBuffer(text)).equals(Buffer.from(big))).toBe(true);
    expect(mimeForImageFormat("jpeg")).toBe("image/jpeg");
    expect(mimeForImageFormat("webp")).toBe("image/webp");
  });
});

describe("document store", () => {
  test("ten live edits within 90 ms notify the path's subscribers once", () => {
    const store = createDocumentStore();
    const seen = vi.fn();
    store.subscribeEdits("/u/a.md", seen);
    for (let i = 0; i < 10; i++) store.writeEditsLive("/u/a.md", `x${i}`);
    vi.advanceTimersByTime(89);
    expect(seen).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(store.getEditSnapshot("/u/a.md")).toBe("x9");
  });

  test("what only shows an edit hears of typing as it starts and once it pauses, not between keys", () => {
    const store = createDocumentStore();
    const late = vi.fn();
    const early = vi.fn();
    store.subscribeEdits("/u/a.txt", late, { late: true });
    store.subscribeEdits("/u/a.txt", early);
    // Ten keys 100 ms apart.
    for (let i = 0; i < 10; i++) {
      store.writeEditsLive("/u/a.txt", "x".repeat(i + 1));
      vi.advanceTimersByTime(100);
    }
    expect(early).toHaveBeenCalledTimes(10);
    expect(late).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(EDIT_PAUSE_MS);
    expect(late).toHaveBeenCalledTimes(2);
    // A whole-map write is told to every reader at once.
    store.writeEdits((m) => m.set("/u/a.txt", "saved"));
    expect(late).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(EDIT_PAUSE_MS);
    expect(late).toHaveBeenCalledTimes(3);
    store.dispose();
  });

  test("an edit its editor writes later counts as an edit, is told at once, and ends with the write", () => {
    const store = createDocumentStore();
    const seen = vi.fn();
    store.subscribeEdits("/u/a.txt", seen);
    store.markEditPending("/u/a.txt");
    store.markEditPending("/u/a.txt");
    expect(seen).toHaveBeenCalledTimes(1);
    expect(store.hasPendingEdit("/u/a.txt")).toBe(true);
    store.writeEditsLive("/u/a.txt", "typed");
    expect(store.hasPendingEdit("/u/a.txt")).toBe(false);
    store.markEditPending("/u/a.txt");
    store.writeEdits((m) => m);
    expect(store.hasPendingEdit("/u/a.txt")).toBe(false);
  });

  test("a whole-map write tells changed paths at once and cancels their pending live notice", () => {
    const store = createDocumentStore();
    const a = vi.fn();
    const b = vi.fn();
    store.subscribeEdits("a", a);
    store.subscribeEdits("b", b);
    store.writeEditsLive("a", "1");
    store.writeEdits((m) => m.set("a", "2"));
    expect(a).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(200);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).not.toHaveBeenCalled();
  });
});

describe("view state", () => {
  const doc = (path: string, format = "md") => ({ path, format }) as OpenDocument;

  test("scrolling one tab and then another within 400 ms stores both positions", async () => {
    const saved: [string, string, string | null][] = [];
    const vs = createViewState({ saveViewState: async (p, v, m) => void saved.push([p, v, m]) });
    vs.setView("/u/a.md", "source");
    vs.contentScroll(doc("/u/a.md"), 120);
    vi.advanceTimersByTime(200);
    vs.contentScroll(doc("/u/b.md"), 40);
    vi.advanceTimersByTime(400);
    expect(saved).toEqual([
      ["/u/a.md", "source", '{"scroll":120}'],
      ["/u/b.md", "preview", '{"scroll":40}'],
    ]);
  });

  test("untitled documents change view without calling the host; PDF and web tabs store no scroll", () => {
    const save = vi.fn(async () => {});
    const vs = createViewState({ saveViewState: save });
    vs.changeView("untitled:1", "source");
    expect(vs.viewOf("untitled:1")).toBe("source");
    vs.contentScroll(doc("/u/a.pdf", "pdf"), 10);
    vs.contentScroll(doc("web:https://x/", "web"), 10);
    vi.advanceTimersByTime(1000);
    expect(save).not.toHaveBeenCalled();
  });

  test("a text's caret and selection are stored beside its scroll, once per change, and never for untitled text", () => {
    const saved: [string, string, string | null][] = [];
    const vs = createViewState({ saveViewState: async (p, v, m) => void saved.push([p, v, m]) });
    vs.setViewMeta("/u/a.txt", { scroll: 300 });
    vs.textSelection("/u/a.txt", { anchor: 10, head: 42 });
    vs.textSelection("untitled:1", { anchor: 1, head: 1 });
    vi.advanceTimersByTime(400);
    vs.textSelection("/u/a.txt", { anchor: 10, head: 42 });
    vi.advanceTimersByTime(400);
    expect(saved).toEqual([["/u/a.txt", "preview", '{"scroll":300,"selection":{"anchor":10,"head":42}}']]);
  });

  test.each<[string, unknown, ReturnType<typeof storedSelection>]>([
    ["a caret", { selection: { anchor: 5, head: 5 } }, { anchor: 5, head: 5 }],
    ["a backward selection", { scroll: 9, selection: { anchor: 8, head: 2 } }, { anchor: 8, head: 2 }],
    ["none", { scroll: 9 }, null],
    ["negative offsets", { selection: { anchor: -1, head: 2 } }, null],
    ["offsets as text", { selection: { anchor: "1", head: "2" } }, null],
    ["a fraction", { selection: { anchor: 1.5, head: 2 } }, null],
    ["no metadata", undefined, null],
  ])("the stored selection of %s", (_n, meta, selection) => {
    expect(storedSelection(meta)).toEqual(selection);
  });

  test.each<[string, string, string]>([
    [
      "a Markdown preview: its own scroller",
      `<div class="ql-markdown-preview"><div class="ql-markdown-scroll" id="it"></div></div>`,
      "it",
    ],
    [
      "a Markdown preview beside its source: the preview's",
      `<div class="ql-markdown-preview"><div class="ql-markdown-scroll" id="it"></div></div><div class="cm-scroller"></div>`,
      "it",
    ],
    [
      "a Markdown source drawer over the whole pane: the source's",
      `<div class="ql-markdown-preview" style="display: none"><div class="ql-markdown-scroll"></div></div><div class="cm-scroller" id="it"></div>`,
      "it",
    ],
    ["a text: the editor's scroller", `<div class="cm-scroller" id="it"></div>`, "it"],
    ["anything else: the document area", `<img>`, "area"],
  ])("the scroller of %s", (_n, html, id) => {
    const area = document.createElement("div");
    area.id = "area";
    area.innerHTML = html;
    expect(documentScroller(area).id).toBe(id);
  });

  test("closing a tab writes its pending position first", () => {
    const save = vi.fn(async () => {});
    const vs = createViewState({ saveViewState: save });
    vs.contentScroll(doc("/u/a.md"), 77);
    vs.dropViewState("/u/a.md");
    expect(save).toHaveBeenCalledWith("/u/a.md", "preview", '{"scroll":77}');
    vi.advanceTimersByTime(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe("exporting Markdown", () => {
  test.each<[string, Partial<ExportDeps>, [string, string]]>([
    [
      "a write the host refuses",
      { write: async () => Promise.reject({ code: "io", message: "Permission denied" }) },
      ["Couldn't save out.html: Permission denied", "error"],
    ],
    [
      "a dialog that fails",
      { saveDialog: async () => Promise.reject({ code: "dialog", message: "no portal" }) },
      ["Couldn't save notes.html: no portal", "error"],
    ],
    ["a write that works", {}, ["Exported out.html", "success"]],
  ])("%s is told as a save of the file", async (_name, given, toast) => {
    const heard: [string, string][] = [];
    const stop = subscribeToasts((t) => void heard.push([t.message, t.kind]));
    try {
      await exportMarkdown("/u/notes.md", "# Notes\n", "html", {
        saveDialog: async () => "/u/out.html",
        write: async () => null,
        ...given,
      });
    } finally {
      stop();
    }
    expect(heard).toEqual([toast]);
  });
});
