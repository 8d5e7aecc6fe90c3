// The image on the stage: decoded before it is shown, the stage's frame measured, and the decoded
// element itself placed on the stage.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DecodedImage } from "./imageExport";
import { loadPicture, takePictureAhead } from "./pictureLoad";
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
    const load = takePictureAhead(src) ?? loadPicture(src);
    void load.done.then((picture) => {
      if (!live) return;
      if (!picture) return setState((s) => ({ ...s, failed: src }));
      setState({ loaded: { src, image: picture.image, size: picture.size }, failed: null });
    });
    return () => {
      live = false;
      load.release();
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
