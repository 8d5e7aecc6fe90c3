import { describe, expect, it } from "vitest";
import { decodeInitialBytes, fetchDocxBytes, savedBytes } from "./docxBytes";

const bytes = (b: ArrayBuffer | null) => (b ? [...new Uint8Array(b)] : null);

describe("the Word pane's bytes", () => {
  it.each([
    ["an array buffer", () => new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    ["a byte view onto part of a larger buffer", () => new Uint8Array([9, 1, 2, 9]).subarray(1, 3), [1, 2]],
    ["a data view", () => new DataView(new Uint8Array([7, 8, 9]).buffer, 1, 2), [8, 9]],
    ["a blob", () => new Blob([new Uint8Array([4, 5])]), [4, 5]],
    ["null", () => null, null],
    ["a string", () => "PK", null],
  ])("%s", async (_name, make, expected) => {
    expect(bytes(await savedBytes(make()))).toEqual(expected);
  });

  it("bad base64 fails with the load message", () => {
    expect(() => decodeInitialBytes("***")).toThrow(/^could not load Word document \(.+\)$/);
    expect(bytes(decodeInitialBytes("AQID"))).toEqual([1, 2, 3]);
  });

  it("a refused fetch fails with its status", async () => {
    const fetcher = (async () => new Response("", { status: 404 })) as typeof fetch;
    await expect(fetchDocxBytes("quillet-stream://x", fetcher)).rejects.toThrow(
      "could not load Word document (404)",
    );
  });

  it("reads a stream address by descriptor where the page can", async () => {
    type Cb = (e: string | null, v?: unknown, n?: number) => void;
    const host = window as unknown as {
      quilletBytes?: { read: (t: string, o: number, l: number, cb: Cb) => void };
    };
    const fetcher = (async () => new Response("", { status: 500 })) as typeof fetch;
    host.quilletBytes = {
      read: (t, _o, _l, cb) => (t === "stream-a" ? cb(null, new Uint8Array([4, 5]), 2) : cb("gone")),
    };
    try {
      expect(bytes(await fetchDocxBytes("quillet-stream://localhost/stream-a?t=1", fetcher))).toEqual([4, 5]);
      await expect(fetchDocxBytes("quillet-stream://localhost/stream-b", fetcher)).rejects.toThrow(
        "could not load Word document (gone)",
      );
    } finally {
      delete host.quilletBytes;
    }
  });
});
