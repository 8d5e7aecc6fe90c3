// A pointer gesture (a row drag, an edge resize) that owns the pointer until it ends, however it
// ends: the release, a cancel, the capture taken by something else (a dialog, another element), the
// window losing focus, or its owner going away. The page's text selection and cursor, switched off
// for the gesture, always come back.

export type GestureHandlers = {
  move(e: PointerEvent): void;
  /** Called once; `cancelled` unless the gesture ended by releasing the button. */
  end(cancelled: boolean): void;
};

export type Gesture = {
  /** Switches selection off (and sets the cursor) for the rest of the gesture; a second call does nothing. */
  holdPage(cursor?: string): void;
  /** Ends the gesture as cancelled; nothing when it already ended. */
  stop(): void;
};

function holdPageStyle(cursor: string | undefined): () => void {
  const style = document.body.style;
  const before = {
    userSelect: style.userSelect,
    webkit: style.getPropertyValue("-webkit-user-select"),
    cursor: style.cursor,
  };
  style.userSelect = "none";
  style.setProperty("-webkit-user-select", "none");
  if (cursor) style.cursor = cursor;
  return () => {
    style.userSelect = before.userSelect;
    if (before.webkit) style.setProperty("-webkit-user-select", before.webkit);
    else style.removeProperty("-webkit-user-select");
    style.cursor = before.cursor;
  };
}

/** Starts a gesture for the pointer pressed on `target`. */
export function startGesture(target: Element, pointerId: number, handlers: GestureHandlers): Gesture {
  let restorePage: (() => void) | null = null;
  let ended = false;

  const finish = (cancelled: boolean) => {
    if (ended) return;
    ended = true;
    window.removeEventListener("pointermove", onMove, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("pointercancel", onCancel, true);
    window.removeEventListener("blur", onBlur);
    document.removeEventListener("lostpointercapture", onLost, true);
    try {
      if (target.hasPointerCapture?.(pointerId)) target.releasePointerCapture(pointerId);
    } catch {
      // The element has gone; its capture went with it.
    }
    restorePage?.();
    restorePage = null;
    handlers.end(cancelled);
  };

  const mine = (e: PointerEvent) => e.pointerId === undefined || e.pointerId === pointerId;
  const onMove = (e: PointerEvent) => {
    if (mine(e)) handlers.move(e);
  };
  const onUp = (e: PointerEvent) => {
    if (mine(e)) finish(false);
  };
  const onCancel = (e: PointerEvent) => {
    if (mine(e)) finish(true);
  };
  const onLost = (e: PointerEvent) => {
    if (mine(e)) finish(true);
  };
  const onBlur = () => finish(true);

  window.addEventListener("pointermove", onMove, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("pointercancel", onCancel, true);
  window.addEventListener("blur", onBlur);
  try {
    target.setPointerCapture?.(pointerId);
  } catch {
    // No capture (the pointer is already up): the window listeners still see the release.
  }
  // Listen for a lost capture only once ours is in place, so that taking it does not end the gesture.
  document.addEventListener("lostpointercapture", onLost, true);

  return {
    holdPage(cursor) {
      if (!ended && !restorePage) restorePage = holdPageStyle(cursor);
    },
    stop: () => finish(true),
  };
}
