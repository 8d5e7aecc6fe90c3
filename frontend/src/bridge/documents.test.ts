import { afterEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./documents";
import type { HostError } from "./transport";
import { documentAnswer as doc, installFakeHost, type FakeHost } from "../test/fakeHost";

let host: FakeHost;
afterEach(() => host?.uninstall());

describe("readDocument", () => {
  it("takes the format from the path the host answered", async () => {
    // A link to x.md that resolves to a PDF must open the PDF, not an empty Markdown text.
    host = installFakeHost({
      answers: { read_document: doc({ path: "/home/u/y.pdf", content: "", stream_token: "stream-ab" }) },
    });
    const d = await bridge.readDocument("/home/u/x.md");
    expect(d.path).toBe("/home/u/y.pdf");
    expect(d.displayName).toBe("y.pdf");
    expect(d.format).toBe("pdf");
    expect(d.assetUrl).toMatch(/^quillet-stream:\/\/localhost\/stream-ab\?t=\d+$/);
  });

  it("maps the host's record", async () => {
    host = installFakeHost({
      answers: {
        read_document: doc({
          last_view: "split",
          view_meta: '{"scroll":12}',
          lossy: true,
          encoding: "windows-1252",
        }),
      },
    });
    await expect(bridge.readDocument("/home/u/a.md")).resolves.toEqual({
      path: "/home/u/a.md",
      displayName: "a.md",
      format: "md",
      content: "# A",
      lastView: "source",
      viewMeta: { scroll: 12 },
      lossy: true,
      encoding: "windows-1252",
      fingerprint: { mtimeMs: 5, size: 3 },
    });
  });

  it("fills what the answer leaves out and ignores view metadata that does not parse", async () => {
    host = installFakeHost({ answers: { read_document: { path: "/a.txt", content: "x", view_meta: "{" } } });
    const d = await bridge.readDocument("/a.txt");
    expect(d).toEqual({
      path: "/a.txt",
      displayName: "a.txt",
      format: "txt",
      content: "x",
      lossy: false,
      encoding: "UTF-8",
      fingerprint: { mtimeMs: 0, size: 0 },
    });
  });

  it.each([
    [
      { outcome: "restored_new", backup: null },
      { outcome: "restored_new", backup: null },
    ],
    [
      { outcome: "backup_kept", backup: ".a.txt.ql-bak-9" },
      { outcome: "backup_kept", backup: ".a.txt.ql-bak-9" },
    ],
    [{ outcome: "something else", backup: null }, undefined],
    ["restored_new", undefined],
  ])("takes what the host found of an unfinished save, %j, as %j", async (found, taken) => {
    host = installFakeHost({
      answers: { read_document: { path: "/a.txt", content: "x", save_recovery: found } },
    });
    expect((await bridge.readDocument("/a.txt")).saveRecovery).toEqual(taken);
  });

  it("refuses a binary document without a stream token", async () => {
    host = installFakeHost({ answers: { read_document: doc({ path: "/a.docx" }) } });
    await expect(bridge.readDocument("/a.docx")).rejects.toEqual({
      code: "unknown",
      message: "binary stream token missing",
    });
  });

  it("gives an image no content and every read a new stream URL", async () => {
    host = installFakeHost({
      answers: { read_document: doc({ path: "/p.png", content: "ignored", stream_token: "stream-1" }) },
    });
    const now = vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const a = await bridge.readDocument("/p.png");
    const b = await bridge.readDocument("/p.png");
    now.mockRestore();
    expect(a.content).toBe("");
    expect(a.assetUrl).not.toBe(b.assetUrl);
  });
});

describe("readDocument by descriptor", () => {
  type Read = (
    t: string,
    o: number,
    l: number,
    cb: (e: string | null, v?: unknown, n?: number) => void,
  ) => void;
  const withBytes = (read: Read) => {
    (window as unknown as { quilletBytes: { read: Read } }).quilletBytes = { read };
  };
  afterEach(() => {
    delete (window as { quilletBytes?: unknown }).quilletBytes;
  });
  const utf8 = new TextEncoder().encode("# Ünïcode ✓\n");
  const staged = (length: number) => doc({ content: "", content_bytes: { token: "bytes-1", length } });

  it("asks for the text by descriptor and decodes what the extension read", async () => {
    const read = vi.fn<Read>((_t, _o, _l, cb) => cb(null, utf8, utf8.length));
    withBytes(read);
    host = installFakeHost({ answers: { read_document: staged(utf8.length) } });
    const d = await bridge.readDocument("/home/u/a.md");
    expect(host.callsOf("read_document")).toEqual([{ path: "/home/u/a.md", contentBy: "descriptor" }]);
    expect(read.mock.calls[0][0]).toBe("bytes-1");
    expect(d.content).toBe("# Ünïcode ✓\n");
  });

  it("keeps a byte-order mark at the start of the text", async () => {
    const marked = new Uint8Array([0xef, 0xbb, 0xbf, ...utf8]);
    withBytes((_t, _o, _l, cb) => cb(null, marked, marked.length));
    host = installFakeHost({ answers: { read_document: staged(marked.length) } });
    expect((await bridge.readDocument("/home/u/a.md")).content).toBe("\uFEFF# Ünïcode ✓\n");
  });

  it("reads nothing for an empty text", async () => {
    const read = vi.fn<Read>();
    withBytes(read);
    host = installFakeHost({ answers: { read_document: staged(0) } });
    expect((await bridge.readDocument("/home/u/a.md")).content).toBe("");
    expect(read).not.toHaveBeenCalled();
  });

  it.each<[string, Read, number, string]>([
    [
      "a failed read",
      (_t, _o, _l, cb) => cb("unknown, expired or already-read bytes token"),
      3,
      "already-read",
    ],
    ["a short read", (_t, _o, _l, cb) => cb(null, new Uint8Array(2), 2), 3, "arrived short (2 of 3 bytes)"],
  ])("fails as an io error on %s", async (_, read, length, words) => {
    withBytes(read);
    host = installFakeHost({ answers: { read_document: staged(length) } });
    const err = await bridge.readDocument("/home/u/a.md").catch((e: HostError) => e);
    expect(err).toMatchObject({ code: "io" });
    expect((err as HostError).message).toContain(words);
  });
});

describe("readDocument by the extension's text read", () => {
  type Callback = (e: string | null, v?: unknown, n?: number) => void;
  type ReadText = (t: string, cb: Callback) => void;
  const read = vi.fn();
  const withText = (readText: ReadText) => {
    (window as unknown as { quilletBytes: unknown }).quilletBytes = { read, readText };
  };
  afterEach(() => {
    delete (window as { quilletBytes?: unknown }).quilletBytes;
  });
  const staged = (length: number) => doc({ content: "", content_bytes: { token: "bytes-1", length } });

  it("takes the string the extension made, mark and all, and reads no bytes", async () => {
    const readText = vi.fn<ReadText>((_t, cb) => cb(null, "\uFEFF# Ünïcode ✓\n", 18));
    withText(readText);
    host = installFakeHost({ answers: { read_document: staged(18) } });
    expect((await bridge.readDocument("/home/u/a.md")).content).toBe("\uFEFF# Ünïcode ✓\n");
    expect(readText.mock.calls[0][0]).toBe("bytes-1");
    expect(read).not.toHaveBeenCalled();
  });

  it.each<[string, ReadText, string]>([
    ["a refused read", (_t, cb) => cb("only a staged text can be read as text"), "staged text"],
    ["a short text", (_t, cb) => cb(null, "ab", 2), "arrived short (2 of 3 bytes)"],
    ["an answer without text", (_t, cb) => cb(null, new Uint8Array(3), 3), "no text"],
  ])("fails as an io error on %s", async (_, readText, words) => {
    withText(readText);
    host = installFakeHost({ answers: { read_document: staged(3) } });
    const err = await bridge.readDocument("/home/u/a.md").catch((e: HostError) => e);
    expect(err).toMatchObject({ code: "io" });
    expect((err as HostError).message).toContain(words);
  });
});

describe("bytesToBase64", () => {
  it("matches the standard encoding across slice boundaries", () => {
    const bytes = new Uint8Array(70_001).map((_, i) => (i * 31) & 255);
    expect(bridge.bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    expect(bridge.bytesToBase64(new Uint8Array())).toBe("");
  });
});
