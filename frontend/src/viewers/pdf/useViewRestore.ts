// Putting a reopened PDF back at its stored page, and holding back view-state reports until then: a
// layout that is slow to settle must never overwrite the stored page with page 1. Reporting starts
// once the page is reached, or as soon as the user scrolls, zooms or moves on their own.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

/** Animation frames the restore tries for before it waits for the user. */
export const RESTORE_TRIES = 31;

export type FrameScheduler = {
  request(cb: () => void): number;
  cancel(id: number): void;
};

const animationFrames: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
};

export type ViewRestoreOptions = {
  /** Identifies one loaded document; a new key restores again. Null while nothing is loaded. */
  docKey: string | null;
  /** The stored page, if any. */
  targetPage: number | undefined;
  pageCount: number;
  /** Scrolls the page to the top of the view. */
  goToPage(page: number): void;
  /** Whether the view now shows the page where `goToPage` puts it. */
  isAt(page: number): boolean;
  frames?: FrameScheduler;
};

export function useViewRestore(options: ViewRestoreOptions): { reporting: boolean; userActed(): void } {
  const { docKey } = options;
  const [reportingFor, setReportingFor] = useState<string | null>(null);
  const live = useRef(options);
  // Kept before any event can come after a render: a page typed or a scroll right after the document
  // came must reach the document it came for.
  useLayoutEffect(() => {
    live.current = options;
  });
  const frame = useRef<number | null>(null);
  // The document the user has moved in on their own: it is not taken back to the stored page.
  const actedFor = useRef<string | null>(null);

  const stop = useCallback(() => {
    if (frame.current !== null) (live.current.frames ?? animationFrames).cancel(frame.current);
    frame.current = null;
  }, []);

  useEffect(() => {
    // The stored page is read once per document: later changes of the stored view are this viewer's own.
    const { pageCount, targetPage } = live.current;
    if (!docKey || pageCount <= 0) return;
    // The user moved before the restore began (the document's first render and this effect are
    // apart on a busy machine): where they went holds.
    if (actedFor.current === docKey) return;
    const frames = live.current.frames ?? animationFrames;
    const target = Math.min(Math.max(1, targetPage ?? 1), pageCount);
    let tries = 0;
    const attempt = () => {
      frame.current = null;
      if (target <= 1) {
        setReportingFor(docKey);
        return;
      }
      live.current.goToPage(target);
      tries++;
      if (live.current.isAt(target)) setReportingFor(docKey);
      else if (tries < RESTORE_TRIES) frame.current = frames.request(attempt);
    };
    frame.current = frames.request(attempt);
    return stop;
  }, [docKey, stop]);

  const userActed = useCallback(() => {
    const key = live.current.docKey;
    if (!key) return;
    actedFor.current = key;
    stop();
    setReportingFor(key);
  }, [stop]);

  return { reporting: docKey !== null && reportingFor === docKey, userActed };
}
