// Records every message posted to any frame's window, from the first time the code under test reaches
// that window through its frame element (so nothing posted before a frame's load escapes the record).
// Undone when the test finishes.

import { onTestFinished, vi } from "vitest";

export type FramePosts = (win: Window | null) => Record<string, unknown>[];

export function recordFramePosts(): FramePosts {
  const posts = new Map<Window, Record<string, unknown>[]>();
  const postsTo = (win: Window) => {
    let list = posts.get(win);
    if (!list) {
      const made: Record<string, unknown>[] = [];
      posts.set(win, made);
      win.postMessage = (data: unknown) => void made.push(data as Record<string, unknown>);
      list = made;
    }
    return list;
  };
  const contentWindow = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "contentWindow")!.get!;
  const spy = vi.spyOn(HTMLIFrameElement.prototype, "contentWindow", "get").mockImplementation(function (
    this: HTMLIFrameElement,
  ) {
    const win = contentWindow.call(this) as Window | null;
    if (win) postsTo(win);
    return win;
  });
  onTestFinished(() => spy.mockRestore());
  return (win) => (win ? postsTo(win) : []);
}
