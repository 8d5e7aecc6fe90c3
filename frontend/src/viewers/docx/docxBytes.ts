// The Word pane's bytes: loading them from the stream address or from base64, and turning whatever
// the editor's save answers into the one form the workspace's saver writes.

import { pageBytesAvailable, readPageBytes, streamTokenOf } from "../../pageBytes";
import { base64ToArrayBuffer } from "../../bytes";

export const LOAD_FAILED = "could not load Word document";

/** An array buffer holding exactly the bytes of a saved document; null for anything that is not bytes. */
export async function savedBytes(value: unknown): Promise<ArrayBuffer | null> {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) {
    // A view may be a window onto a larger buffer: only its own bytes are the document.
    const copy = new Uint8Array(value.byteLength);
    copy.set(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return copy.buffer;
  }
  if (typeof Blob !== "undefined" && value instanceof Blob) return value.arrayBuffer();
  return null;
}

export function decodeInitialBytes(base64: string): ArrayBuffer {
  try {
    return base64ToArrayBuffer(base64);
  } catch (err) {
    throw new Error(`${LOAD_FAILED} (${err instanceof Error ? err.message : String(err)})`, { cause: err });
  }
}

/** The file's bytes from its stream address: by descriptor where the page can, else fetched. */
export async function fetchDocxBytes(url: string, fetcher: typeof fetch = fetch): Promise<ArrayBuffer> {
  const token = streamTokenOf(url);
  if (token !== null && pageBytesAvailable()) {
    try {
      const { bytes } = await readPageBytes(token);
      return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength
        ? (bytes.buffer as ArrayBuffer)
        : bytes.slice().buffer;
    } catch (err) {
      throw new Error(`${LOAD_FAILED} (${err instanceof Error ? err.message : String(err)})`, { cause: err });
    }
  }
  const response = await fetcher(url);
  if (!response.ok) throw new Error(`${LOAD_FAILED} (${response.status})`);
  return response.arrayBuffer();
}
