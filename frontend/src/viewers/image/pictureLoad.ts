// Loading and decoding a picture for the stage, and the head start a launch gives it: a photo the
// program was started with is read and decoded (the engine decodes off the page's thread) while the
// workspace and the viewer are still starting, and the viewer takes it from here when it mounts.

import { pageBytesAvailable, readPageBytes, streamTokenOf } from "../../pageBytes";
import type { Size } from "./viewMath";

export type DecodedPicture = { image: HTMLImageElement; size: Size };

/** A picture on its way: `done` answers it decoded, or null when it cannot be; `release` lets its bytes' address go. */
export type PictureLoad = { done: Promise<DecodedPicture | null>; release(): void };

export function loadPicture(src: string): PictureLoad {
  const img = new Image();
  // The stream scheme answers with the CORS header: in anonymous mode the image leaves a canvas readable.
  img.crossOrigin = "anonymous";
  img.draggable = false;
  img.alt = "";
  img.setAttribute("data-ql-image-printable", "");
  let released = false;
  let objectUrl: string | null = null;
  // Decoding is asked for with the address, so it starts as the bytes come rather than a turn of the
  // page's loop after the load.
  let decoded: Promise<void> | null = null;
  const done = new Promise<DecodedPicture | null>((resolve) => {
    img.onload = () => {
      const finish = () => {
        // The engine draws an image upright by its orientation tag, and measures it so too.
        const size = { width: img.naturalWidth, height: img.naturalHeight };
        if (!size.width || !size.height) return resolve(null);
        img.style.cssText = `display:block;width:${size.width}px;height:${size.height}px;max-width:none;user-select:none`;
        resolve({ image: img, size });
      };
      (decoded ?? img.decode()).then(finish, finish);
    };
    img.onerror = () => resolve(null);
  });
  // A file's bytes come by the page's own road where it has one, and the image decodes from them: the
  // stream scheme hands a response over in small pieces, a large photo's in about half a second.
  const token = streamTokenOf(src);
  if (token !== null && pageBytesAvailable())
    readPageBytes(token).then(
      ({ bytes }) => {
        if (released) return;
        objectUrl = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>]));
        img.src = objectUrl;
        if (typeof img.decode === "function") {
          decoded = img.decode();
          decoded.catch(() => {});
        }
      },
      () => {
        if (!released) img.src = src;
      },
    );
  else img.src = src;
  return {
    done,
    release() {
      released = true;
      // A picture shown keeps its pixels; only the address goes.
      if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
      objectUrl = null;
    },
  };
}

/** A head start not taken within this long is let go: a decoded photo holds a great deal of memory. */
export const PICTURE_AHEAD_FRESH_MS = 10000;

const ahead = new Map<string, { load: PictureLoad; timer: ReturnType<typeof setTimeout> }>();

/** Starts loading the picture at `src` for a viewer that will ask for it soon (once per address). */
export function startPictureAhead(src: string, freshMs = PICTURE_AHEAD_FRESH_MS): void {
  if (!src || ahead.has(src)) return;
  const load = loadPicture(src);
  const timer = setTimeout(() => {
    ahead.delete(src);
    load.release();
  }, freshMs);
  ahead.set(src, { load, timer });
}

/** The load started ahead for `src`, once; the caller owns it from then on. Null when there is none. */
export function takePictureAhead(src: string): PictureLoad | null {
  const a = ahead.get(src);
  if (!a) return null;
  ahead.delete(src);
  clearTimeout(a.timer);
  return a.load;
}
