import { afterEach, describe, expect, it, vi } from "vitest";
import {
  PageBytesError,
  LET_GO_DELAY_MS,
  letGoOfClosedDocument,
  READ_TIMEOUT_MS,
  pageBytesAvailable,
  pageUploadAvailable,
  readPageBytes,
  readPageBytesInto,
  readStreamBytes,
  streamTokenOf,
  uploadPageBytes,
} from "./pageBytes";

type Callback = (error: string | null, value?: unknown, total?: number) => void;
type Read = (t: string, o: number, l: number, cb: Callback, target?: Uint8Array) => void;

type Upload = (t: string, bytes: Uint8Array, cb: Callback) => void;

function install(read: Read, upload?: Upload): void {
  (window as unknown as { quilletBytes: { read: Read; upload?: Upload } }).quilletBytes = { read, upload };
}

afterEach(() => {
  delete (window as { quilletBytes?: unknown }).quilletBytes;
  vi.useRealTimers();
});

describe("page bytes", () => {
  it("is unavailable without the extension and refuses to read", async () => {
    expect(pageBytesAvailable()).toBe(false);
    await expect(readPageBytes("bytes-1")).rejects.toBeInstanceOf(PageBytesError);
  });

  it("hands the native read its range and answers its bytes", async () => {
    const read = vi.fn<Read>((_t, _o, _l, cb) => cb(null, new Uint8Array([1, 2]), 10));
    install(read);
    expect(pageBytesAvailable()).toBe(true);
    await expect(readPageBytes("stream-a", 4, 2)).resolves.toEqual({
      bytes: new Uint8Array([1, 2]),
      total: 10,
    });
    expect(read.mock.calls[0].slice(0, 3)).toEqual(["stream-a", 4, 2]);
  });

  it("reads into a target it was given", async () => {
    const target = new Uint8Array(8);
    install((_t, _o, l, cb, into) => {
      into!.fill(7, 0, 3);
      cb(null, Math.min(l, 3), 3);
    });
    await expect(readPageBytesInto("stream-a", 0, target)).resolves.toEqual({ count: 3, total: 3 });
    expect([...target.subarray(0, 4)]).toEqual([7, 7, 7, 0]);
  });

  it.each<[string, Read, string]>([
    ["the host's error", (_t, _o, _l, cb) => cb("the file changed while it was read"), "changed while"],
    [
      "a native throw",
      () => {
        throw new Error("read needs a callback");
      },
      "needs a callback",
    ],
    ["an answer without bytes", (_t, _o, _l, cb) => cb(null, 5, 5), "no bytes"],
  ])("rejects once with %s", async (_, read, words) => {
    install(read);
    await expect(readPageBytes("bytes-1")).rejects.toThrow(words);
  });

  it("gives up on a descriptor that never arrives, and ignores a late answer", async () => {
    vi.useFakeTimers();
    let late: Callback | undefined;
    install((_t, _o, _l, cb) => {
      late = cb;
    });
    const p = readPageBytes("bytes-1");
    const settled = vi.fn();
    p.then(settled, settled);
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).rejects.toThrow("no bytes arrived");
    late!(null, new Uint8Array(1), 1);
    await Promise.resolve();
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string | null]>([
    ["quillet-stream://localhost/stream-abc?t=5", "stream-abc"],
    ["quillet-stream://localhost/stream%2Dx", "stream-x"],
    ["quillet-stream://localhost/%E0", null],
    ["https://example.org/stream-abc", null],
  ])("finds the stream token of %s", (url, token) => {
    expect(streamTokenOf(url)).toBe(token);
  });
});

describe("uploads through the extension", () => {
  const noRead: Read = (_t, _o, _l, cb) => cb("no reads here");

  it("hands the bytes over under the token and resolves once the host holds them", async () => {
    const upload = vi.fn<Upload>((_t, _b, cb) => cb(null));
    install(noRead, upload);
    expect(pageUploadAvailable()).toBe(true);
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(uploadPageBytes("abc", bytes)).resolves.toBeUndefined();
    expect(upload.mock.calls[0][0]).toBe("abc");
    expect(upload.mock.calls[0][1]).toBe(bytes);
  });

  it("is unavailable where the extension has no upload", async () => {
    install(noRead);
    expect(pageUploadAvailable()).toBe(false);
    await expect(uploadPageBytes("abc", new Uint8Array(1))).rejects.toThrow("cannot be uploaded here");
  });

  it("rejects once with the host's words, and gives up on a host that never answers", async () => {
    install(noRead, (_t, _b, cb) => cb("this upload token has already received its body"));
    await expect(uploadPageBytes("abc", new Uint8Array(1))).rejects.toThrow("already received");

    vi.useFakeTimers();
    install(noRead, () => {});
    const p = uploadPageBytes("abc", new Uint8Array(1));
    const settled = vi.fn();
    p.then(settled, settled);
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS);
    await expect(p).rejects.toThrow("did not take the upload");
    expect(settled).toHaveBeenCalledTimes(1);
  });
});

describe("readStreamBytes", () => {
  const url = "quillet-stream://localhost/stream-abc?t=1";
  const fetched = vi.fn(async () => new Response(new Uint8Array([9, 8])));

  it("reads a stream URL by descriptor where the page can", async () => {
    install((t, _o, l, cb) => cb(null, new Uint8Array([t === "stream-abc" && l === -1 ? 1 : 0]), 1));
    await expect(readStreamBytes(url, fetched)).resolves.toEqual(new Uint8Array([1]));
    expect(fetched).not.toHaveBeenCalled();
  });

  it("fetches elsewhere, and refuses a failed answer", async () => {
    await expect(readStreamBytes(url, fetched)).resolves.toEqual(new Uint8Array([9, 8]));
    await expect(readStreamBytes(url, async () => new Response("", { status: 404 }))).rejects.toThrow("404");
  });
});

describe("a closed document's memory", () => {
  it("is given back once tabs have stopped closing, once for several, and is no error without the extension", () => {
    vi.useFakeTimers();
    letGoOfClosedDocument();
    vi.runAllTimers();
    const letGo = vi.fn();
    (window as unknown as { quilletBytes: unknown }).quilletBytes = { read: vi.fn(), letGo };
    letGoOfClosedDocument();
    vi.advanceTimersByTime(LET_GO_DELAY_MS - 1);
    letGoOfClosedDocument();
    vi.advanceTimersByTime(LET_GO_DELAY_MS - 1);
    expect(letGo).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(letGo).toHaveBeenCalledOnce();
  });
});
