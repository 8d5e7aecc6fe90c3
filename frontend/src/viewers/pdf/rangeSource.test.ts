import { createHash } from "node:crypto";
import { describe, expect, test, vi } from "vitest";
import { afterEach } from "vitest";
import { PageBytesError } from "../../pageBytes";
import {
  createRangeFeed,
  fetchRangeSource,
  FileChangedError,
  pageBytesRangeSource,
  PdfFetchError,
  RANGE_CHUNK,
  rangeSourceFor,
} from "./rangeSource";

type Serve = {
  /** The file as the server has it now. */
  file: Uint8Array;
  status?: number;
  statusText?: string;
  /** Bytes cut off the end of every body. */
  shortBy?: number;
  /** Answers the whole file with 200, ignoring ranges. */
  ignoreRange?: boolean;
};

/** A fetch that answers single byte ranges of a file the way the stream scheme does. */
function fakeFetch(serve: Serve) {
  const calls: string[] = [];
  const impl = vi.fn(async (_url: string, init: RequestInit) => {
    const signal = init.signal as AbortSignal;
    if (signal.aborted) throw new DOMException("Aborted", "AbortError");
    const range = (init.headers as Record<string, string>).Range;
    calls.push(range);
    if (serve.status && serve.status >= 400)
      return new Response(null, { status: serve.status, statusText: serve.statusText ?? "" });
    const size = serve.file.length;
    if (serve.ignoreRange) return new Response(serve.file.slice(), { status: 200 });
    const m = /^bytes=(\d+)-(\d+)$/.exec(range);
    if (!m || size === 0 || Number(m[1]) >= size)
      return new Response(null, { status: 416, headers: { "Content-Range": `bytes */${size}` } });
    const first = Number(m[1]);
    const last = Math.min(Number(m[2]), size - 1);
    const body = serve.file.slice(first, last + 1 - (serve.shortBy ?? 0));
    return new Response(body, {
      status: 206,
      headers: { "Content-Range": `bytes ${first}-${last}/${size}` },
    });
  });
  return { impl, calls };
}

function bytes(n: number): Uint8Array {
  return Uint8Array.from({ length: n }, (_, i) => (i * 7) & 0xff);
}

/** Bytes as their length and digest: deep equality over 64 KB arrays is slow and its diffs unreadable. */
function summary(b: Uint8Array) {
  return { length: b.length, sha1: createHash("sha1").update(b).digest("hex") };
}

const signal = () => new AbortController().signal;

describe("fetchRangeSource", () => {
  test("a long file gives its length from the first answer and only its first chunk", async () => {
    const file = bytes(RANGE_CHUNK * 3 + 100);
    const { impl, calls } = fakeFetch({ file });
    const head = await fetchRangeSource("u", impl).open(signal());
    expect(head.length).toBe(file.length);
    expect(summary(head.head)).toEqual(summary(file.slice(0, RANGE_CHUNK)));
    expect(calls).toEqual([`bytes=0-${RANGE_CHUNK - 1}`]);
  });

  test("a short file comes whole in the first answer", async () => {
    const file = bytes(1000);
    const head = await fetchRangeSource("u", fakeFetch({ file }).impl).open(signal());
    expect([head.length, summary(head.head)]).toEqual([1000, summary(file)]);
  });

  test("a source that ignores ranges gives the whole file", async () => {
    const file = bytes(RANGE_CHUNK + 5);
    const head = await fetchRangeSource("u", fakeFetch({ file, ignoreRange: true }).impl).open(signal());
    expect([head.length, summary(head.head)]).toEqual([file.length, summary(file)]);
  });

  test("an empty file has length 0", async () => {
    const head = await fetchRangeSource("u", fakeFetch({ file: new Uint8Array(0) }).impl).open(signal());
    expect(head).toEqual({ length: 0, head: new Uint8Array(0) });
  });

  test.each([
    [{ status: 403, statusText: "Forbidden" }, "PDF fetch failed: 403 Forbidden"],
    [{ status: 404 }, "PDF fetch failed: 404"],
    [{ shortBy: 1 }, /short read/],
  ])("a failed first answer (%j) is an error", async (serve, message) => {
    const open = fetchRangeSource("u", fakeFetch({ file: bytes(RANGE_CHUNK * 2), ...serve }).impl).open(
      signal(),
    );
    await expect(open).rejects.toThrow(PdfFetchError);
    await expect(open).rejects.toThrow(message);
  });

  test.each([
    ["a middle chunk", RANGE_CHUNK, RANGE_CHUNK * 2],
    ["the short last chunk", RANGE_CHUNK * 2, RANGE_CHUNK * 2 + 100],
    ["a range asked past the end is cut at the end", RANGE_CHUNK * 2, RANGE_CHUNK * 3],
  ])("reads exactly %s", async (_name, begin, end) => {
    const file = bytes(RANGE_CHUNK * 2 + 100);
    const { impl, calls } = fakeFetch({ file });
    const src = fetchRangeSource("u", impl);
    await src.open(signal());
    const got = await src.read(begin, end, signal());
    expect(summary(got)).toEqual(summary(file.slice(begin, Math.min(end, file.length))));
    expect(calls[1]).toBe(`bytes=${begin}-${Math.min(end, file.length) - 1}`);
  });

  test("a short range is an error, never padded", async () => {
    const serve: Serve = { file: bytes(RANGE_CHUNK * 2) };
    const src = fetchRangeSource("u", fakeFetch(serve).impl);
    await src.open(signal());
    serve.shortBy = 10;
    await expect(src.read(RANGE_CHUNK, RANGE_CHUNK * 2, signal())).rejects.toThrow(/short read/);
  });

  test("a refused range is an error with the status", async () => {
    const serve: Serve = { file: bytes(RANGE_CHUNK * 2) };
    const src = fetchRangeSource("u", fakeFetch(serve).impl);
    await src.open(signal());
    serve.status = 403;
    serve.statusText = "Forbidden";
    await expect(src.read(RANGE_CHUNK, RANGE_CHUNK * 2, signal())).rejects.toThrow(
      "PDF fetch failed: 403 Forbidden",
    );
  });

  test.each([
    ["grew", RANGE_CHUNK * 3],
    ["shrank below the range", RANGE_CHUNK - 10],
  ])("a file that %s since the first answer is reported as changed", async (_name, newSize) => {
    const serve: Serve = { file: bytes(RANGE_CHUNK * 2) };
    const src = fetchRangeSource("u", fakeFetch(serve).impl);
    await src.open(signal());
    serve.file = bytes(newSize);
    await expect(src.read(RANGE_CHUNK, RANGE_CHUNK * 2, signal())).rejects.toThrow(FileChangedError);
  });
});

describe("createRangeFeed", () => {
  async function opened(serve: Serve) {
    const src = fetchRangeSource("u", fakeFetch(serve).impl);
    await src.open(signal());
    return src;
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test("delivers each requested range where it begins", async () => {
    const file = bytes(RANGE_CHUNK * 3);
    const onData = vi.fn();
    const feed = createRangeFeed(await opened({ file }), signal(), { onData, onError: vi.fn() });
    feed.request(RANGE_CHUNK * 2, RANGE_CHUNK * 3);
    feed.request(RANGE_CHUNK, RANGE_CHUNK * 2);
    await settle();
    const delivered = (onData.mock.calls as [number, Uint8Array][]).map(
      ([at, b]) => [at, summary(b)] as const,
    );
    expect(new Map(delivered)).toEqual(
      new Map([
        [RANGE_CHUNK, summary(file.slice(RANGE_CHUNK, RANGE_CHUNK * 2))],
        [RANGE_CHUNK * 2, summary(file.slice(RANGE_CHUNK * 2))],
      ]),
    );
  });

  test("the first failure is reported once and stops every other read", async () => {
    const serve: Serve = { file: bytes(RANGE_CHUNK * 3) };
    const src = await opened(serve);
    const onData = vi.fn();
    const onError = vi.fn();
    const feed = createRangeFeed(src, signal(), { onData, onError });
    serve.status = 403;
    feed.request(RANGE_CHUNK, RANGE_CHUNK * 2);
    feed.request(RANGE_CHUNK * 2, RANGE_CHUNK * 3);
    await settle();
    feed.request(RANGE_CHUNK, RANGE_CHUNK * 2);
    await settle();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onData).not.toHaveBeenCalled();
  });

  test("aborting the load stops reads in flight and delivers nothing", async () => {
    const file = bytes(RANGE_CHUNK * 3);
    let seen: AbortSignal | undefined;
    const slow = {
      open: async () => ({ length: file.length, head: file.slice(0, RANGE_CHUNK) }),
      read: (_b: number, _e: number, s: AbortSignal) =>
        new Promise<Uint8Array>((_, reject) => {
          seen = s;
          s.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError")));
        }),
    };
    const load = new AbortController();
    const onData = vi.fn();
    const onError = vi.fn();
    createRangeFeed(slow, load.signal, { onData, onError }).request(RANGE_CHUNK, RANGE_CHUNK * 2);
    load.abort();
    await settle();
    expect(seen?.aborted).toBe(true);
    expect(onData).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });
});

/** Descriptor reads of a file the way the host answers them: cut at the end, refused past it. */
function fakeDescriptor(serve: { file: Uint8Array; error?: string; shortBy?: number }) {
  const calls: [number, number][] = [];
  const impl = vi.fn(async (_token: string, offset: number, length: number) => {
    calls.push([offset, length]);
    if (serve.error) throw new PageBytesError(serve.error);
    const total = serve.file.length;
    if (offset > total)
      throw new PageBytesError(`the read starts at byte ${offset}, past the end (${total} bytes)`);
    const end = Math.min(total, offset + length) - (serve.shortBy ?? 0);
    return { bytes: serve.file.slice(offset, end), total };
  });
  return { impl, calls };
}

describe("pageBytesRangeSource", () => {
  test.each([
    ["a long file: its length and its first chunk only", RANGE_CHUNK * 3 + 100],
    ["a short file: whole", 1000],
    ["an empty file", 0],
  ])("opens %s", async (_name, size) => {
    const file = bytes(size);
    const { impl, calls } = fakeDescriptor({ file });
    const head = await pageBytesRangeSource("stream-a", impl).open(signal());
    expect([head.length, summary(head.head)]).toEqual([size, summary(file.slice(0, RANGE_CHUNK))]);
    expect(calls).toEqual([[0, RANGE_CHUNK]]);
  });

  test.each([
    ["a middle chunk", RANGE_CHUNK, RANGE_CHUNK * 2],
    ["a range asked past the end, cut at the end", RANGE_CHUNK * 2, RANGE_CHUNK * 3],
  ])("reads exactly %s", async (_name, begin, end) => {
    const file = bytes(RANGE_CHUNK * 2 + 100);
    const { impl, calls } = fakeDescriptor({ file });
    const src = pageBytesRangeSource("stream-a", impl);
    await src.open(signal());
    const got = await src.read(begin, end, signal());
    expect(summary(got)).toEqual(summary(file.slice(begin, Math.min(end, file.length))));
    expect(calls[1]).toEqual([begin, Math.min(end, file.length) - begin]);
  });

  test.each([
    ["grew", RANGE_CHUNK * 3],
    ["shrank, but not below the range", RANGE_CHUNK * 2 - 10],
    ["shrank below the range", RANGE_CHUNK - 10],
  ])("a file that %s since it was opened is reported as changed", async (_name, newSize) => {
    const serve = { file: bytes(RANGE_CHUNK * 2) };
    const src = pageBytesRangeSource("stream-a", fakeDescriptor(serve).impl);
    await src.open(signal());
    serve.file = bytes(newSize);
    await expect(src.read(RANGE_CHUNK, RANGE_CHUNK + 100, signal())).rejects.toThrow(FileChangedError);
  });

  test.each([
    ["a refused token at open", { error: "the token is unknown or revoked" }, "open", /unknown or revoked/],
    ["a short first read", { shortBy: 1 }, "open", /short read/],
    ["a refused read", { error: "the token is unknown or revoked" }, "read", /unknown or revoked/],
    ["a short read, never padded", { shortBy: 10 }, "read", /short read/],
  ] as const)("%s is an error the viewer shows", async (_name, fault, when, message) => {
    const serve: { file: Uint8Array; error?: string; shortBy?: number } = { file: bytes(RANGE_CHUNK * 2) };
    const src = pageBytesRangeSource("stream-a", fakeDescriptor(serve).impl);
    if (when === "read") await src.open(signal());
    Object.assign(serve, fault);
    const work = when === "open" ? src.open(signal()) : src.read(RANGE_CHUNK, RANGE_CHUNK * 2, signal());
    await expect(work).rejects.toThrow(PdfFetchError);
    await expect(work).rejects.toThrow(message);
  });

  test("an aborted read answers at once and gives up its bytes", async () => {
    let answer: (v: { bytes: Uint8Array; total: number }) => void = () => {};
    const pending = new Promise<{ bytes: Uint8Array; total: number }>((r) => (answer = r));
    const impl = vi
      .fn()
      .mockResolvedValueOnce({ bytes: bytes(RANGE_CHUNK), total: RANGE_CHUNK * 2 })
      .mockReturnValueOnce(pending);
    const src = pageBytesRangeSource("stream-a", impl);
    await src.open(signal());
    const load = new AbortController();
    const read = src.read(RANGE_CHUNK, RANGE_CHUNK * 2, load.signal);
    load.abort();
    await expect(read).rejects.toThrow(/Aborted/);
    answer({ bytes: bytes(RANGE_CHUNK), total: RANGE_CHUNK * 2 });
  });
});

describe("rangeSourceFor", () => {
  afterEach(() => {
    delete (window as { quilletBytes?: unknown }).quilletBytes;
    vi.unstubAllGlobals();
  });

  test.each([
    [
      "a stream URL where the page reads descriptors",
      "quillet-stream://localhost/stream-ab",
      true,
      "descriptor",
    ],
    ["a stream URL where it cannot", "quillet-stream://localhost/stream-ab", false, "fetch"],
    ["any other URL", "http://localhost/doc.pdf", true, "fetch"],
  ])("reads %s by %s", async (_name, url, reader, expected) => {
    const file = bytes(100);
    const native = vi.fn((_token: string, offset: number, length: number, cb: (...a: unknown[]) => void) =>
      cb(null, file.slice(offset, offset + length), file.length),
    );
    if (reader) (window as unknown as { quilletBytes: unknown }).quilletBytes = { read: native };
    const fetchImpl = vi.fn(fakeFetch({ file }).impl);
    vi.stubGlobal("fetch", fetchImpl);
    const head = await rangeSourceFor(url).open(signal());
    expect(summary(head.head)).toEqual(summary(file));
    const asked = {
      descriptor: native.mock.calls.map((c) => c[0]),
      fetch: fetchImpl.mock.calls.map((c) => c[0]),
    };
    expect(asked).toEqual({
      descriptor: expected === "descriptor" ? ["stream-ab"] : [],
      fetch: expected === "fetch" ? [url] : [],
    });
  });
});
