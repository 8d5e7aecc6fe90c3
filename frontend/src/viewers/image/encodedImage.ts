// What the encoders hand back is checked before it may replace a file: the bytes must be a whole file
// of the format asked for. The engine's canvas answers a WebP request with PNG bytes, for one.

import { CANVAS_EXPORT_FAILED, type ImageExportFormat } from "../../workspace/bytes";

const ascii = (b: Uint8Array, at: number, text: string) =>
  text.split("").every((c, i) => b[at + i] === c.charCodeAt(0));

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** Whether the bytes are a complete file of the format: its signature at the start and its end marker. */
export function isCompleteImage(bytes: Uint8Array, format: ImageExportFormat): boolean {
  const n = bytes.length;
  switch (format) {
    case "png":
      // The last chunk is IEND: a length of 0, its name and its checksum.
      return n >= 20 && PNG_SIGNATURE.every((v, i) => bytes[i] === v) && ascii(bytes, n - 8, "IEND");
    case "jpeg":
      return (
        n >= 4 &&
        bytes[0] === 0xff &&
        bytes[1] === 0xd8 &&
        bytes[2] === 0xff &&
        bytes[n - 2] === 0xff &&
        bytes[n - 1] === 0xd9
      );
    case "webp": {
      if (n < 20 || !ascii(bytes, 0, "RIFF") || !ascii(bytes, 8, "WEBP")) return false;
      const size = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
      return size >>> 0 === n - 8;
    }
  }
}

/** The bytes when they are a complete file of the format; otherwise the export fails. */
export function checkedImageBytes(buffer: ArrayBuffer, format: ImageExportFormat): ArrayBuffer {
  if (!isCompleteImage(new Uint8Array(buffer), format)) throw new Error(CANVAS_EXPORT_FAILED);
  return buffer;
}
