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

type NativeUploadPiece = (token: string, offset: number, bytes: Uint8Array) => void;
type NativeEndUpload = (token: string, total: number, whole: boolean) => void;

type PageBytesApi = {
  read: NativeRead;
  readText?: NativeReadText;
  upload?: NativeUpload;
  uploadPiece?: NativeUploadPiece;
  endUpload?: NativeEndUpload;
  letGo?: () => void;
};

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

/** Whether the page can hand content over in pieces through the extension. */
export function pagePiecesAvailable(): boolean {
  const a = api();
  return typeof a?.uploadPiece === "function" && typeof a.endUpload === "function";
}

/**
 * Hands the host a copy of `bytes` as the piece that starts at `offset` of an upload in pieces, and
 * returns at once: the host writes it while the page makes the next. Throws when it cannot.
 */
export function uploadPagePiece(token: string, offset: number, bytes: Uint8Array): void {
  const a = api();
  if (!a?.uploadPiece) throw new PageBytesError("page bytes cannot be uploaded here");
  a.uploadPiece(token, offset, bytes);
}

/** Every piece is handed over (`total` bytes), or, with `whole` false, the upload is given up. */
export function endPageUpload(token: string, total: number, whole: boolean): void {
  const a = api();
  if (!a?.endUpload) throw new PageBytesError("page bytes cannot be uploaded here");
  a.endUpload(token, total, whole);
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

/** How long after the last tab closed the engine is asked to give back what it held for it. */
export const LET_GO_DELAY_MS = 1000;

let letGoTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * Asks the engine to give back what a closed tab's viewer held (its objects, fonts, compiled code and
 * the heap pages they took), as it does under memory pressure: an idle page never starts that on its
 * own, and a closed PDF's memory stayed with the page for good. The release holds the page for a
 * moment, so it waits until tabs have stopped closing and then for an idle moment. Without the
 * extension there is nothing to ask.
 */
export function letGoOfClosedDocument(): void {
  const a = api();
  if (!a?.letGo) return;
  if (letGoTimer !== null) clearTimeout(letGoTimer);
  letGoTimer = setTimeout(() => {
    letGoTimer = null;
    const release = () => a.letGo?.();
    if (typeof requestIdleCallback === "function") requestIdleCallback(release, { timeout: LET_GO_DELAY_MS });
    else release();
  }, LET_GO_DELAY_MS);
}
