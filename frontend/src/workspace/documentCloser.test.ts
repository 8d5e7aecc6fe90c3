import { describe, expect, test, vi } from "vitest";
import { fileDraftKey } from "../keysAndEvents";
import type { OpenDocument } from "../hostBridge";
import { TEXT } from "./sessionCore";
import { CLOSED_TAB_LIMIT, pickNextActiveTab } from "./documentCloser";
import { makeWorld, setUpSessionWorlds, type World } from "../test/sessionWorld";

setUpSessionWorlds();

let w: World;
const type = (path: string, text: string) => w.type(path, text);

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

  test("another program's change right after the window's own save is taken once the save's window ends", async () => {
    w = makeWorld({ "/u/a.txt": "one" });
    await w.session.open("/u/a.txt");
    type("/u/a.txt", "two");
    await w.session.onSave(w.doc("/u/a.txt")!);
    w.touch("/u/a.txt", "three, from outside");
    await w.session.reload("/u/a.txt");
    expect(w.doc("/u/a.txt")!.content).toBe("two");
    await vi.advanceTimersByTimeAsync(500);
    await vi.waitFor(() => expect(w.doc("/u/a.txt")!.content).toBe("three, from outside"));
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
