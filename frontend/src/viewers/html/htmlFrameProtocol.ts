// The messages between the HTML viewer and its frame. Every message is a plain object {type, sessionId,
// fields}; both sides post with the target origin "*" (the frame's origin is opaque) and rest on their
// checks: the frame's bridge answers only its parent with its session id, the viewer accepts only what
// `acceptFrameMessage` lets through with the schemas below.

import type { FindOptions } from "../shared/search";
import type { MessageSchema } from "../shared/frameMessages";
import type { FrameTarget } from "../shared/frameTarget";

export const ToFrame = {
  applyCss: "quillet:interactive-html-apply-css",
  applyTheme: "quillet:interactive-html-apply-theme",
  find: "quillet:interactive-html-find",
  findStep: "quillet:interactive-html-find-step",
  findClear: "quillet:interactive-html-find-clear",
  selectAll: "quillet:interactive-html-select-all",
  scrollTop: "quillet:interactive-html-scroll-top",
  scrollToInspect: "quillet:interactive-html-scroll-to-inspect",
  print: "quillet:interactive-html-print",
} as const;

export const FromFrame = {
  link: "quillet:interactive-html-link",
  findOpen: "quillet:interactive-html-find-open",
  findResult: "quillet:interactive-html-find-result",
  findProgress: "quillet:interactive-html-find-progress",
  searchUnavailable: "quillet:interactive-html-search-unavailable",
  zoom: "quillet:interactive-html-zoom",
  scroll: "quillet:interactive-html-scroll",
  contextTarget: "quillet:interactive-html-context-target",
  printContent: "quillet:interactive-html-print-content",
  /** Our document is leaving its frame: sent as it is unloaded, by a script that runs before the page's. */
  leaving: "quillet:interactive-html-leaving",
} as const;

/** What lies under the pointer of a right click in a frame. */
export type InspectTarget = {
  text: string;
  selectedText?: string;
  tagName?: string;
  id?: string;
  classNames?: string[];
  href?: string;
  src?: string;
};

/** Longest markup a frame may answer a print request with (its inlined images included). */
export const PRINT_CONTENT_LIMIT = 160 * 1024 * 1024;
const LINK_LIMIT = 32 * 1024;
const TARGET_TEXT_LIMIT = 1024;

export const FRAME_SCHEMAS: Readonly<Record<string, MessageSchema>> = {
  [FromFrame.link]: {
    href: { kind: "text", max: LINK_LIMIT },
    newTab: { kind: "boolean", optional: true },
  },
  [FromFrame.findOpen]: {},
  [FromFrame.findResult]: {
    requestId: { kind: "number" },
    count: { kind: "number" },
    activeIndex: { kind: "number" },
  },
  [FromFrame.findProgress]: { requestId: { kind: "number" } },
  [FromFrame.searchUnavailable]: {},
  [FromFrame.zoom]: { percent: { kind: "number" } },
  [FromFrame.scroll]: { y: { kind: "number" } },
  [FromFrame.leaving]: { doc: { kind: "text", max: 64 } },
  [FromFrame.contextTarget]: {
    text: { kind: "text", max: TARGET_TEXT_LIMIT },
    selectedText: { kind: "text", optional: true, max: TARGET_TEXT_LIMIT },
    tagName: { kind: "text", optional: true, max: 64 },
    id: { kind: "text", optional: true, max: TARGET_TEXT_LIMIT },
    classNames: { kind: "texts", optional: true, maxItems: 8, max: 256 },
    href: { kind: "text", optional: true, max: LINK_LIMIT },
    src: { kind: "text", optional: true, max: LINK_LIMIT },
    x: { kind: "number", optional: true },
    y: { kind: "number", optional: true },
  },
};

/** The answer to a print request: taken only as that answer, never as a message of its own. */
export const PRINT_ANSWER_SCHEMAS: Readonly<Record<string, MessageSchema>> = {
  [FromFrame.printContent]: {
    requestId: { kind: "text", max: 64 },
    html: { kind: "text", max: PRINT_CONTENT_LIMIT },
  },
};

/** The inspect target of an accepted context-target message. */
export function inspectTargetOf(m: Record<string, unknown>): InspectTarget {
  const t: InspectTarget = { text: String(m.text ?? "") };
  for (const k of ["selectedText", "tagName", "id", "href", "src"] as const)
    if (typeof m[k] === "string") t[k] = m[k] as string;
  if (Array.isArray(m.classNames)) t.classNames = m.classNames as string[];
  return t;
}

export const sendApplyCss = (f: FrameTarget, id: string, css: string) =>
  f.post(id, ToFrame.applyCss, { css });
export const sendApplyTheme = (f: FrameTarget, id: string, css: string) =>
  f.post(id, ToFrame.applyTheme, { css });
export const sendFind = (f: FrameTarget, id: string, requestId: number, query: string, o: FindOptions) =>
  f.post(id, ToFrame.find, { requestId, query, matchCase: o.matchCase, wholeWord: o.wholeWord });
export const sendFindStep = (f: FrameTarget, id: string, requestId: number, delta: 1 | -1) =>
  f.post(id, ToFrame.findStep, { requestId, delta });
export const sendFindClear = (f: FrameTarget, id: string) => f.post(id, ToFrame.findClear);
export const sendSelectAll = (f: FrameTarget, id: string) => f.post(id, ToFrame.selectAll);
export const sendScrollTop = (f: FrameTarget, id: string) => f.post(id, ToFrame.scrollTop);
export const sendScrollToInspect = (f: FrameTarget, id: string) => f.post(id, ToFrame.scrollToInspect);
export const sendPrint = (f: FrameTarget, id: string, requestId: number) =>
  f.post(id, ToFrame.print, { requestId });

/** The find requests of the frame search hook, as this frame's messages. */
export const htmlFindProtocol = {
  clear: sendFindClear,
  query: sendFind,
  step: sendFindStep,
};

export { findResultOf } from "../shared/usePreviewFind";
