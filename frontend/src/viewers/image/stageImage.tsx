// The image on the stage: decoded before it is shown, the stage's frame measured, and the decoded
// element itself placed on the stage.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { pageBytesAvailable, readPageBytes, streamTokenOf } from "../../pageBytes";
import type { DecodedImage } from "./imageExport";
import type { Size } from "./viewMath";

export type Loaded = DecodedImage & { src: string; image: HTMLImageElement };

/** Loads and decodes a source before it replaces the one shown, so the stage never shows a half image. */
export function useDecodedSource(src: string): { loaded: Loaded | null; failed: boolean } {
  const [state, setState] = useState<{ loaded: Loaded | null; failed: string | null }>({
    loaded: null,
    failed: null,
  });
  useEffect(() => {
    if (!src) return;
    let live = true;
    const img = new Image();
    // The stream scheme answers with the CORS header: in anonymous mode the image leaves a canvas readable.
    img.crossOrigin = "anonymous";
    img.draggable = false;
    img.alt = "";
    img.setAttribute("data-ql-image-printable", "");
    img.onload = () => {
      const done = () => {
        if (!live) return;
        // The engine draws an image upright by its orientation tag, and measures it so too.
        const size = { width: img.naturalWidth, height: img.naturalHeight };
        if (!size.width || !size.height) return setState((s) => ({ ...s, failed: src }));
        img.style.cssText = `display:block;width:${size.width}px;height:${size.height}px;max-width:none;user-select:none`;
        setState({ loaded: { src, image: img, size }, failed: null });
      };
      img.decode().then(done, done);
    };
    img.onerror = () => live && setState((s) => ({ ...s, failed: src }));
    // A file's bytes come by the page's own road where it has one, and the image decodes from them: the
    // stream scheme hands a response over in small pieces, a large photo's in about half a second.
    const token = streamTokenOf(src);
    let objectUrl: string | null = null;
    if (token !== null && pageBytesAvailable())
      readPageBytes(token).then(
        ({ bytes }) => {
          if (!live) return;
          objectUrl = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>]));
          img.src = objectUrl;
        },
        () => live && (img.src = src),
      );
    else img.src = src;
    return () => {
      live = false;
      // The image shown keeps its pixels; only the address goes.
      if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
    };
  }, [src]);
  return { loaded: src ? state.loaded : null, failed: !!src && state.failed === src };
}

export function useFrameSize(ref: React.RefObject<HTMLElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0)
        setSize((s) =>
          s && s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height },
        );
    };
    if (typeof ResizeObserver === "undefined") return;
    // The observer reports the first size as soon as it starts.
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}

/** The decoded image itself on the stage; the filter on its box draws as it would on the image. */
export function StageImage({ image, filter }: { image: HTMLImageElement; filter: string }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    el.replaceChildren(image);
    return () => el.replaceChildren();
  }, [image]);
  return <div ref={host} style={{ position: "absolute", inset: 0, filter }} />;
}
