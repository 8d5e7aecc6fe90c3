// Bytes to text and back for the host's base64 commands and the recovery snapshot, and encoded bytes
// from a canvas for the image saver.

export { bytesToBase64 } from "../hostBridge";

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
          if (!blob) return reject(new Error(CANVAS_EXPORT_FAILED));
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
