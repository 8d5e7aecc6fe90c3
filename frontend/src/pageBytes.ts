// Bytes bound for the page by the host's fast road: the host names them by a token (a document's text
// staged for the page, or a binary document's stream token) and the web-process extension reads the
// descriptor the host hands it straight into page memory, so they never travel as JSON text. The
// other way, the extension hands the host a page's bytes for a command as a sealed memory file. The
// extension gives only the app page's main frame `window.quilletBytes`; elsewhere (tests, a plain
// browser) it is absent and callers take their other road.

/** Everything from `offset` on. */
export const TO_THE_END = -1;

/** How long a read may take before it is given up (the host answers far sooner, or not at all). */
export const READ_TIMEOUT_MS = 30_000;

type NativeCallback = (error: string | null, value?: Uint8Array | number, total?: number) => void;
type NativeRead = (
  token: string,
  offset: number,
  length: number,
  callback: NativeCallback,
  target?: Uint8Array,
) => void;

type NativeUpload = (token: string, bytes: Uint8Array, callback: NativeCallback) => void;

type NativeReadText = (token: string, callback: NativeCallback) => void;

type PageBytesApi = { read: NativeRead; readText?: NativeReadText; upload?: NativeUpload };

declare global {
  interface Window {
    quilletBytes?: PageBytesApi;
  }
}

function api(): PageBytesApi | null {
  if (typeof window === "undefined") return null;
  const a = window.quilletBytes;
  return a && typeof a.read === "function" ? a : null;
}

/** Whether the page can read bytes by token (it runs as the app page inside the desktop host). */
export function pageBytesAvailable(): boolean {
  return api() !== null;
}

/** A failed read, with the extension's or the host's own words. */
export class PageBytesError extends Error {}

// One native call, answered once: by its callback or by the timeout, whichever comes first.
function nativeCall<T>(
  timedOut: string,
  start: (a: PageBytesApi, settle: NativeCallback) => void,
  accept: (value: unknown, total: number) => T,
): Promise<T> {
  const a = api();
  if (!a) return Promise.reject(new PageBytesError("page bytes cannot be read here"));
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const timer = setTimeout(() => {
      if (done) return;
      done = true;
      reject(new PageBytesError(`${timedOut} within ${READ_TIMEOUT_MS / 1000} s`));
    }, READ_TIMEOUT_MS);
    const settle = (error: string | null, value?: unknown, total?: number) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (error !== null) {
        reject(new PageBytesError(error));
        return;
      }
      try {
        resolve(accept(value, typeof total === "number" ? total : -1));
      } catch (err) {
        reject(err);
      }
    };
    try {
      start(a, settle);
    } catch (err) {
      settle(err instanceof Error ? err.message : String(err));
    }
  });
}

function nativeRead<T>(
  token: string,
  offset: number,
  length: number,
  target: Uint8Array | undefined,
  accept: (value: unknown, total: number) => T,
): Promise<T> {
  return nativeCall(
    "no bytes arrived for the read",
    (a, settle) => a.read(token, offset, length, settle, target),
    accept,
  );
}

/** Whether the extension can make a staged text a string itself. */
export function pageTextAvailable(): boolean {
  return typeof api()?.readText === "function";
}

/**
 * A text the host staged for the page, whole, as a string the engine decoded straight from the host's
 * memory file (so the bytes never take page memory of their own), with its length in bytes.
 */
export function readPageText(token: string): Promise<{ text: string; total: number }> {
  return nativeCall(
    "no text arrived for the read",
    (a, settle) => {
      if (!a.readText) throw new PageBytesError("page text cannot be read here");
      a.readText(token, settle);
    },
    (value, total) => {
      if (typeof value !== "string") throw new PageBytesError("the read answered no text");
      return { text: value, total };
    },
  );
}

/** Whether the page can hand bytes to the host through the extension. */
export function pageUploadAvailable(): boolean {
  return typeof api()?.upload === "function";
}

/** Hands `bytes` to the host under an upload token from `begin_upload`; resolves once the host holds them. */
export function uploadPageBytes(token: string, bytes: Uint8Array): Promise<void> {
  return nativeCall(
    "the host did not take the upload",
    (a, settle) => {
      if (!a.upload) throw new PageBytesError("page bytes cannot be uploaded here");
      a.upload(token, bytes, settle);
    },
    () => undefined,
  );
}

export type PageBytes = { bytes: Uint8Array; total: number };

/** Reads `length` bytes (TO_THE_END for all) from `offset` into a fresh array. */
export function readPageBytes(token: string, offset = 0, length = TO_THE_END): Promise<PageBytes> {
  return nativeRead(token, offset, length, undefined, (value, total) => {
    if (!ArrayBuffer.isView(value) || value instanceof DataView)
      throw new PageBytesError("the read answered no bytes");
    return { bytes: new Uint8Array(value.buffer, value.byteOffset, value.byteLength), total };
  });
}

/** Reads into `target` from `offset`, as many bytes as it holds (fewer at the file's end). */
export function readPageBytesInto(
  token: string,
  offset: number,
  target: Uint8Array,
): Promise<{ count: number; total: number }> {
  return nativeRead(token, offset, target.length, target, (value, total) => {
    if (typeof value !== "number") throw new PageBytesError("the read answered no count");
    return { count: value, total };
  });
}

/** The stream token inside a stream URL the bridge made, or null for any other URL. */
export function streamTokenOf(url: string): string | null {
  const m = /^quillet-stream:\/\/localhost\/([^?#]+)/.exec(url);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

/**
 * A binary document's whole bytes from its stream URL: by descriptor where the page can (its stream
 * token names them), else fetched from the URL (a plain browser, or any other URL).
 */
export async function readStreamBytes(
  url: string,
  fetchImpl: (url: string) => Promise<Response> = (u) => fetch(u),
): Promise<Uint8Array> {
  const token = streamTokenOf(url);
  if (token !== null && pageBytesAvailable()) return (await readPageBytes(token)).bytes;
  const r = await fetchImpl(url);
  if (!r.ok) throw new Error(`byte fetch failed: ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}
