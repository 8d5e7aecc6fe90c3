// Where the viewer reads a PDF's bytes from, a range at a time, so a long file is never fetched whole
// nor held twice: by ranged fetches of the URL, or by descriptor straight into page memory where the
// page can (the app page in the desktop host, with the stream token of the document's URL).

import {
  PageBytesError,
  pageBytesAvailable,
  readPageBytes,
  streamTokenOf,
  type PageBytes,
} from "../../pageBytes";

/** Bytes asked for at once; also the size of the first read. */
export const RANGE_CHUNK = 65536;

export type RangeHead = {
  /** The file's length in bytes. */
  length: number;
  /** Its first bytes: all of them when the file is short (or the source cannot read ranges). */
  head: Uint8Array;
};

export type RangeSource = {
  open(signal: AbortSignal): Promise<RangeHead>;
  /** Exactly the bytes from `begin` up to (not including) `end`. */
  read(begin: number, end: number, signal: AbortSignal): Promise<Uint8Array>;
};

/** A read the viewer shows as "PDF error: " and this message. */
export class PdfFetchError extends Error {}

/** The file's length changed between two reads: it was rewritten, and what was read is stale. */
export class FileChangedError extends Error {
  constructor() {
    super("The file changed while it was read.");
  }
}

type Fetch = (input: string, init: RequestInit) => Promise<Response>;

function failed(res: Response): PdfFetchError {
  return new PdfFetchError(`PDF fetch failed: ${res.status} ${res.statusText}`.trim());
}

type ContentRange = { first: number; last: number; total: number } | { unsatisfied: number };

function contentRange(res: Response): ContentRange | null {
  const raw = res.headers.get("content-range")?.trim() ?? "";
  const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(raw);
  if (m) return { first: Number(m[1]), last: Number(m[2]), total: Number(m[3]) };
  const u = /^bytes \*\/(\d+)$/.exec(raw);
  return u ? { unsatisfied: Number(u[1]) } : null;
}

async function body(res: Response): Promise<Uint8Array> {
  return new Uint8Array(await res.arrayBuffer());
}

/** Reads a document through ranged fetches of its URL; its length comes from the first answer. */
export function fetchRangeSource(url: string, fetchImpl: Fetch = (u, i) => fetch(u, i)): RangeSource {
  let length = -1;

  const get = (first: number, last: number, signal: AbortSignal) =>
    fetchImpl(url, { headers: { Range: `bytes=${first}-${last}` }, signal, cache: "no-store" });

  return {
    async open(signal) {
      const res = await get(0, RANGE_CHUNK - 1, signal);
      const range = contentRange(res);
      if (res.status === 416 && range && "unsatisfied" in range && range.unsatisfied === 0) {
        // An empty file has no range to give; pdf.js says what is wrong with zero bytes.
        length = 0;
        return { length, head: new Uint8Array(0) };
      }
      if (!res.ok) throw failed(res);
      if (res.status !== 206) {
        // A source that ignores ranges answers the whole file: use it as it is.
        const head = await body(res);
        length = head.length;
        return { length, head };
      }
      if (!range || !("total" in range) || range.first !== 0)
        throw new PdfFetchError("PDF fetch failed: the answer gave no usable Content-Range");
      const head = await body(res);
      if (head.length !== range.last + 1)
        throw new PdfFetchError(`PDF fetch failed: short read (${head.length} of ${range.last + 1} bytes)`);
      length = range.total;
      return { length, head };
    },

    async read(begin, end, signal) {
      if (length < 0) throw new Error("read before open");
      const last = Math.min(end, length) - 1;
      if (begin < 0 || last < begin) throw new PdfFetchError(`PDF fetch failed: no bytes at ${begin}-${end}`);
      const res = await get(begin, last, signal);
      const range = contentRange(res);
      const total = range ? ("total" in range ? range.total : range.unsatisfied) : null;
      if (total !== null && total !== length) throw new FileChangedError();
      if (!res.ok) throw failed(res);
      if (res.status !== 206 || !range || !("total" in range))
        throw new PdfFetchError("PDF fetch failed: the byte range was not honoured");
      if (range.first !== begin || range.last !== last)
        throw new PdfFetchError(
          `PDF fetch failed: asked for ${begin}-${last}, got ${range.first}-${range.last}`,
        );
      const bytes = await body(res);
      if (bytes.length !== last - begin + 1)
        throw new PdfFetchError(
          `PDF fetch failed: short read (${bytes.length} of ${last - begin + 1} bytes)`,
        );
      return bytes;
    },
  };
}

export type RangeFeedHandlers = {
  onData(begin: number, bytes: Uint8Array): void;
  /** A read failed or the file changed; nothing more is delivered after it. */
  onError(error: unknown): void;
};

export type RangeFeed = {
  request(begin: number, end: number): void;
  /** Stops every read in flight and delivers nothing more. */
  abort(): void;
};

/**
 * Turns the requests of pdf.js into reads of the source. Every read shares one abort signal, so the
 * whole load stops at once when the document changes or the viewer goes away.
 */
export function createRangeFeed(
  source: RangeSource,
  signal: AbortSignal,
  handlers: RangeFeedHandlers,
): RangeFeed {
  const controller = new AbortController();
  const stop = () => controller.abort();
  if (signal.aborted) stop();
  else signal.addEventListener("abort", stop, { once: true });
  let broken = false;

  return {
    request(begin, end) {
      if (broken || controller.signal.aborted) return;
      source.read(begin, end, controller.signal).then(
        (bytes) => {
          if (!broken && !controller.signal.aborted) handlers.onData(begin, bytes);
        },
        (err: unknown) => {
          if (broken || controller.signal.aborted) return;
          broken = true;
          stop();
          handlers.onError(err);
        },
      );
    },
    abort() {
      stop();
      signal.removeEventListener("abort", stop);
    },
  };
}

type DescriptorRead = (token: string, offset: number, length: number) => Promise<PageBytes>;

// A read the host refused because the file is now shorter than the length it had when it was opened.
const SHRANK = /past the end|the file changed while it was read/;

function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

/** A native read cannot be stopped; an aborted one answers at once and its bytes are dropped. */
function unlessAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(abortError());
    signal.addEventListener("abort", stop, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", stop);
        resolve(v);
      },
      (e: unknown) => {
        signal.removeEventListener("abort", stop);
        reject(e);
      },
    );
  });
}

/** Reads a document by its stream token through the page's descriptor reads. */
export function pageBytesRangeSource(token: string, readImpl: DescriptorRead = readPageBytes): RangeSource {
  let length = -1;

  const get = async (begin: number, count: number, signal: AbortSignal): Promise<PageBytes> => {
    try {
      const read = await unlessAborted(readImpl(token, begin, count), signal);
      // pdf.js hands the bytes on to its worker; a copy in the page's own memory goes where the
      // extension's array may not.
      return { bytes: read.bytes.slice(), total: read.total };
    } catch (err) {
      if (err instanceof PageBytesError) {
        if (length >= 0 && SHRANK.test(err.message)) throw new FileChangedError();
        throw new PdfFetchError(`PDF read failed: ${err.message}`);
      }
      throw err;
    }
  };

  return {
    async open(signal) {
      const { bytes, total } = await get(0, RANGE_CHUNK, signal);
      if (total < 0) throw new PdfFetchError("PDF read failed: the read gave no file length");
      if (bytes.length !== Math.min(RANGE_CHUNK, total))
        throw new PdfFetchError(
          `PDF read failed: short read (${bytes.length} of ${Math.min(RANGE_CHUNK, total)} bytes)`,
        );
      length = total;
      return { length, head: bytes };
    },

    async read(begin, end, signal) {
      if (length < 0) throw new Error("read before open");
      const stop = Math.min(end, length);
      if (begin < 0 || stop <= begin) throw new PdfFetchError(`PDF read failed: no bytes at ${begin}-${end}`);
      const { bytes, total } = await get(begin, stop - begin, signal);
      if (total !== length) throw new FileChangedError();
      if (bytes.length !== stop - begin)
        throw new PdfFetchError(`PDF read failed: short read (${bytes.length} of ${stop - begin} bytes)`);
      return bytes;
    },
  };
}

/** The source for a document's stream URL: its descriptor where the page can read one, else fetches. */
export function rangeSourceFor(url: string): RangeSource {
  const token = streamTokenOf(url);
  return token !== null && pageBytesAvailable() ? pageBytesRangeSource(token) : fetchRangeSource(url);
}
