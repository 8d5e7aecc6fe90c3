import { afterEach, describe, expect, it } from "vitest";
import type { OpenDocument } from "../hostBridge";
import {
  buildLiveRecord,
  parseLiveRecord,
  planLiveRestore,
  recoveryNotice,
  recoveryReasonOf,
  setHeldDocuments,
  type LiveSource,
} from "./liveRecovery";

const doc = (
  path: string,
  format: OpenDocument["format"],
  content = "text",
  extra: Partial<OpenDocument> = {},
) =>
  ({
    path,
    displayName: path.slice(path.lastIndexOf("/") + 1),
    format,
    content,
    lossy: false,
    encoding: "UTF-8",
    fingerprint: { mtimeMs: 1, size: content.length },
    ...extra,
  }) as OpenDocument;

function source(docs: OpenDocument[], edits: Record<string, string>, active: string | null): LiveSource {
  return {
    openDocs: docs,
    activePath: active,
    isDirty: (d) => edits[d.path] !== undefined || d.format === "docx",
    editOf: (p) => edits[p],
    pagesOf: (p) =>
      p === "/w/site.html"
        ? new Map([["/w/two.html", { original: "a", edited: "b", encoding: "UTF-8" }]])
        : undefined,
    viewOf: () => "interactive",
  };
}

afterEach(() => setHeldDocuments([]));

describe("the live record of the workspace", () => {
  const docs = [
    doc("/w/notes.txt", "txt", "plain"),
    doc("/w/site.html", "html", "<h1>x</h1>"),
    doc("/w/report.docx", "docx", ""),
    doc("web:https://example.test/", "web", "", { web: { kind: "url", url: "https://example.test/" } }),
    doc("/w/loop.html", "html", "<script>for(;;){}</script>"),
    doc("untitled:1", "md", ""),
  ];
  const edits = {
    "/w/notes.txt": "typed plain",
    "/w/site.html": "<!-- e --><h1>x</h1>",
    "untitled:1": "draft",
  };

  it("keeps every tab and the unsaved text of each, drawer pages included, and reads back as written", () => {
    const record = buildLiveRecord(source(docs, edits, "/w/loop.html"));
    expect(record.tabs).toEqual(
      docs.map((d) => (d.web ? { path: d.path, url: d.web.url } : { path: d.path })),
    );
    expect(record.snapshot.documents.map((e) => [e.document.path, e.editedText])).toEqual([
      ["/w/notes.txt", "typed plain"],
      ["/w/site.html", "<!-- e --><h1>x</h1>"],
      ["untitled:1", "draft"],
    ]);
    expect(record.snapshot.documents[1].htmlPages).toEqual({
      "/w/two.html": { original: "a", edited: "b", encoding: "UTF-8" },
    });
    expect(parseLiveRecord(JSON.stringify(record))).toEqual({
      ...record,
      snapshot: { ...record.snapshot, activePath: null },
    });
    for (const bad of [null, "", "{", "[]", '{"version":2,"tabs":[],"snapshot":{"documents":[]}}'])
      expect(parseLiveRecord(bad)).toBeNull();
  });

  it("puts back everything but the document in front, which is held until asked for", () => {
    const plan = planLiveRestore(buildLiveRecord(source(docs, edits, "/w/loop.html")));
    expect(plan.order).toEqual([
      "/w/notes.txt",
      "/w/site.html",
      "/w/report.docx",
      "web:https://example.test/",
      "untitled:1",
    ]);
    // Read again: the clean file tabs and the web page; the unsaved ones come from the snapshot.
    expect(plan.reopen).toEqual([
      { path: "/w/report.docx" },
      { path: "web:https://example.test/", url: "https://example.test/" },
    ]);
    expect(plan.snapshot.documents.map((e) => e.document.path)).toEqual([
      "/w/notes.txt",
      "/w/site.html",
      "untitled:1",
    ]);
    expect(plan.held).toEqual([{ tab: { path: "/w/loop.html" }, entry: null }]);

    // A held document with edits keeps them for when it opens again.
    const dirtyLoop = planLiveRestore(
      buildLiveRecord(source(docs, { ...edits, "/w/loop.html": "<p>fixed</p>" }, "/w/loop.html")),
    );
    expect(dirtyLoop.held[0].entry?.editedText).toBe("<p>fixed</p>");
    expect(dirtyLoop.snapshot.documents.some((e) => e.document.path === "/w/loop.html")).toBe(false);
  });

  it("keeps a held document through a second recovery until it is open again", () => {
    setHeldDocuments([{ tab: { path: "/w/loop.html" }, entry: null }]);
    const without = docs.filter((d) => d.path !== "/w/loop.html");
    const record = buildLiveRecord(source(without, edits, "/w/notes.txt"));
    expect(record.held).toEqual([{ tab: { path: "/w/loop.html" }, entry: null }]);
    const plan = planLiveRestore(parseLiveRecord(JSON.stringify(record))!);
    // The one in front this time is held first; the earlier one is not lost.
    expect(plan.held.map((h) => h.tab.path)).toEqual(["/w/notes.txt", "/w/loop.html"]);
    // Open again, it is held no more.
    expect(buildLiveRecord(source(docs, edits, "/w/notes.txt")).held).toBeUndefined();
  });

  it("reads the reason off the address and says what happened", () => {
    expect(recoveryReasonOf("?recover=stopped")).toBe("stopped");
    expect(recoveryReasonOf("?a=1&recover=memory")).toBe("memory");
    expect(recoveryReasonOf("?recover=crashed")).toBe("crashed");
    for (const none of ["", "?recover=", "?recover=other", "?quillet-print-preview=1"])
      expect(recoveryReasonOf(none)).toBeNull();
    expect(recoveryNotice("stopped", "loop.html")).toBe(
      "loop.html was stopped because it kept the window from responding. Your other tabs and unsaved changes are back.",
    );
    expect(recoveryNotice("crashed", "big.html")).toBe(
      "The window's page crashed and was loaded again. big.html, which was in front, was not opened again. " +
        "Your other tabs and unsaved changes are back.",
    );
    expect(recoveryNotice("memory", null)).toMatch(/^The window's page ran out of memory/);
  });
});
