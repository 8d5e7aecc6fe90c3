// Where a viewer's messages to its document frame may go. A message belongs to one frame session and
// goes out only while that session's document is the one the frame shows: to the frame element shown
// now, checked when it is posted, never when it was queued. A document that navigated its frame away
// ends its session (its window now holds a page that is not ours), and a message of an older session,
// or of a newer one whose document is not shown yet, goes nowhere: a find clear from an effect's cleanup
// that runs after the new frame mounted, a search typed before the navigation was noticed, a print
// request or a theme change on its way. What arrives counts only from the same window.

export type FrameTarget = {
  /** Takes the frame element as it mounts and unmounts (its ref callback). */
  attach(element: HTMLIFrameElement | null): void;
  /** The frame element shown now, if any. */
  element(): HTMLIFrameElement | null;
  /** The window that a message of session `sessionId` may be posted to right now, else null. */
  windowFor(sessionId: string): Window | null;
  /** Posts `{type, sessionId, ...fields}` there; nothing when there is no such window. */
  post(sessionId: string, type: string, fields?: Record<string, unknown>): void;
  /** The frame now shows a document built for `sessionId` (null: none of ours, such as a blank page). */
  show(sessionId: string | null): void;
  /** The document shown navigated its frame away: nothing more is posted to it or taken from it. */
  end(): void;
};

export function createFrameTarget(): FrameTarget {
  let frame: HTMLIFrameElement | null = null;
  let shown: string | null = null;
  const windowFor = (sessionId: string): Window | null =>
    shown !== null && shown === sessionId ? (frame?.contentWindow ?? null) : null;
  return {
    attach(element) {
      frame = element;
    },
    element: () => frame,
    windowFor,
    post(sessionId, type, fields = {}) {
      const target = windowFor(sessionId);
      if (!target) return;
      try {
        // The frame's origin is opaque, so no narrower target origin can be named.
        target.postMessage({ type, sessionId, ...fields }, "*");
      } catch {
        // A frame that went away takes no messages.
      }
    },
    show(sessionId) {
      shown = sessionId;
    },
    end() {
      shown = null;
    },
  };
}
