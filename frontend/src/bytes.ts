// Bytes to text and back for the host's base64 commands and the recovery snapshot, and encoded bytes
// from a canvas for the image saver, checked to be a whole file of the format asked for (the engine's
// canvas answers a WebP request with PNG bytes, for one).

export { bytesToBase64 } from "./hostBridge";

/** The bytes of standard (RFC 4648) base64 text; throws on text that is not base64. */
export function base64ToArrayBuffer(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

export type ImageExportFormat = "png" | "jpeg" | "webp";

export function mimeForImageFormat(format: string): string {
  return format === "jpeg" ? "image/jpeg" : `image/${format}`;
}

export const CANVAS_EXPORT_FAILED = "could not export image canvas";

/** The canvas encoded in the MIME type at the quality given (0 to 1). */
export function canvasToArrayBuffer(
  canvas: HTMLCanvasElement,
  mime: string,
  quality = 0.92,
): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob(
        (blob) => {
          // A browser that cannot encode the type falls back to PNG without saying so.
          if (!blob || blob.type !== mime) return reject(new Error(CANVAS_EXPORT_FAILED));
          blob.arrayBuffer().then(resolve, reject);
        },
        mime,
        quality,
      );
    } catch (err) {
      reject(err instanceof Error ? err : new Error(CANVAS_EXPORT_FAILED));
    }
  });
}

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
