// Ctrl+P goes to the viewer of the document in front, which prints its own document. A tab that has
// just come to the front may not have its viewer yet (it draws a frame later, and its module may
// still be loading): the request waits for it rather than printing whatever the window shows.

import { PageEvent, firePageEvent } from "../keysAndEvents";

export type PrintAnswer =
  /** The viewer in front took the request and prints. */
  | "taken"
  /** The viewer is up and left the request to the window. */
  | "declined"
  /** Another document came to the front while waiting: nothing is printed. */
  | "moved"
  /** The viewer never came up in time. */
  | "unready";

export type PrintRequestDeps = {
  /** Whether the document the request is for is still in front. */
  stillInFront(): boolean;
  /** Whether the viewer in front has been drawn (not its placeholder). */
  viewerUp(): boolean;
  /** Resolves at the next frame. */
  nextFrame(): Promise<void>;
  /** How many frames to wait for a viewer that is not up. */
  frames?: number;
};

/** Whether the document area in front shows its viewer rather than an empty frame or the placeholder. */
export function frontViewerUp(): boolean {
  const slot = document.getElementById("ql-main-content");
  return !!slot && slot.childElementCount > 0 && !slot.querySelector(".ql-viewer-skeleton");
}

export const nextAnimationFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export async function askViewerToPrint(deps: PrintRequestDeps): Promise<PrintAnswer> {
  const frames = deps.frames ?? 600;
  // A viewer that is up registers its answer in an effect after it is drawn: it is asked once more
  // a frame after it first shows before the request goes to the window.
  let upFor = 0;
  for (let i = 0; ; i++) {
    if (!deps.stillInFront()) return "moved";
    if (firePageEvent(PageEvent.print)) return "taken";
    upFor = deps.viewerUp() ? upFor + 1 : 0;
    if (upFor >= 2) return "declined";
    if (i >= frames) return "unready";
    await deps.nextFrame();
  }
}
