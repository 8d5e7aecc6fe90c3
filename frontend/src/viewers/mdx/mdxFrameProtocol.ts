// The messages between the MDX pane and its preview frame. Every message is a plain object {type,
// sessionId, fields}; both sides post with the target origin "*" (the frame's origin is opaque). The
// frame answers only its parent with its session id; the pane accepts only what `acceptFrameMessage`
// lets through with the schemas below, and print markup only as the answer to its own request.

import type { MessageSchema } from "../shared/frameMessages";
import type { FrameTarget } from "../shared/frameTarget";
import type { FindOptions } from "../shared/search";
import type { MdxModuleRecord } from "./compile";

export const ToFrame = {
  compiled: "quillet:mdx-compiled",
  find: "quillet:mdx-find",
  findStep: "quillet:mdx-find-step",
  findClear: "quillet:mdx-find-clear",
  print: "quillet:mdx-print",
} as const;

export const FromFrame = {
  link: "quillet:mdx-link",
  findOpen: "quillet:mdx-find-open",
  findResult: "quillet:mdx-find-result",
  runtimeError: "quillet:mdx-runtime-error",
  height: "quillet:mdx-height",
  printContent: "quillet:mdx-print-content",
} as const;

export const MESSAGE_TYPES = { ...ToFrame, ...FromFrame } as const;

/** Longest markup the frame may answer a print request with. */
export const PRINT_CONTENT_LIMIT = 64 * 1024 * 1024;
const LINK_LIMIT = 32 * 1024;
const ERROR_TEXT_LIMIT = 8 * 1024;

export const FRAME_SCHEMAS: Readonly<Record<string, MessageSchema>> = {
  [FromFrame.link]: { href: { kind: "text", max: LINK_LIMIT }, newTab: { kind: "boolean", optional: true } },
  [FromFrame.findOpen]: {},
  [FromFrame.findResult]: {
    requestId: { kind: "number" },
    count: { kind: "number" },
    activeIndex: { kind: "number" },
  },
  [FromFrame.runtimeError]: {
    name: { kind: "text", max: 256 },
    message: { kind: "text", max: ERROR_TEXT_LIMIT },
    stack: { kind: "text", optional: true, max: ERROR_TEXT_LIMIT },
  },
  [FromFrame.height]: { height: { kind: "number" } },
};

/** The answer to a print request: taken only as that answer, never as a message of its own. */
export const PRINT_ANSWER_SCHEMAS: Readonly<Record<string, MessageSchema>> = {
  [FromFrame.printContent]: {
    requestId: { kind: "text", max: 64 },
    html: { kind: "text", max: PRINT_CONTENT_LIMIT },
  },
};

export const sendCompiled = (
  f: FrameTarget,
  id: string,
  entryId: string,
  modules: Record<string, MdxModuleRecord>,
) => f.post(id, ToFrame.compiled, { entryId, modules });

/** The find requests of the frame search hook, as this frame's messages. */
export const mdxFindProtocol = {
  clear: (f: FrameTarget, id: string) => f.post(id, ToFrame.findClear),
  query: (f: FrameTarget, id: string, requestId: number, query: string, o: FindOptions) =>
    f.post(id, ToFrame.find, { requestId, query, matchCase: o.matchCase, wholeWord: o.wholeWord }),
  step: (f: FrameTarget, id: string, requestId: number, delta: 1 | -1) =>
    f.post(id, ToFrame.findStep, { requestId, delta }),
};

export { findResultOf } from "../shared/usePreviewFind";
