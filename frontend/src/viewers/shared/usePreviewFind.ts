// The find bar's provider for a preview shown in a sandboxed frame: the application cannot read the
// frame's document, so each request becomes a message the frame's own script answers. An answer
// that does not come in time settles the request as no match, so the bar never waits for ever; a
// frame still at work on a long search says so, and its requests then wait on.

import { useCallback, useEffect, useRef, useState } from "react";
import type { FrameTarget } from "./frameTarget";
import { NO_MATCH, type FindOptions, type FindResult, type SearchProvider } from "./search";

/** How long a request waits for the frame's answer. */
export const PREVIEW_FIND_TIMEOUT_MS = 1500;

/** How a viewer speaks to its frame; each function posts one message of the session through the target. */
export type PreviewFindProtocol = {
  clear(frame: FrameTarget, sessionId: string): void;
  query(frame: FrameTarget, sessionId: string, requestId: number, query: string, options: FindOptions): void;
  step(frame: FrameTarget, sessionId: string, requestId: number, delta: 1 | -1): void;
};

export type PreviewFindOptions = {
  frame: FrameTarget;
  sessionId: string;
  enabled: boolean;
  kind: SearchProvider["kind"];
  protocol: PreviewFindProtocol;
  registerSearchProvider?(provider: SearchProvider | null): void;
};

type Pending = { settle(result: FindResult): void; timer: ReturnType<typeof setTimeout>; expire(): void };

export function usePreviewFind(options: PreviewFindOptions): {
  resolveFindResult(requestId: number, result: FindResult): void;
  /** The frame is still at work on a request: every request out waits the whole time again. */
  extendFindRequests(): void;
} {
  const { enabled, kind, sessionId, registerSearchProvider } = options;
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });
  const [pending] = useState(() => new Map<number, Pending>());
  const nextId = useRef(1);

  const resolveFindResult = useCallback(
    (requestId: number, result: FindResult) => {
      const entry = pending.get(requestId);
      if (!entry) return;
      pending.delete(requestId);
      clearTimeout(entry.timer);
      entry.settle({ count: result.count, activeIndex: result.activeIndex });
    },
    [pending],
  );

  const extendFindRequests = useCallback(() => {
    for (const entry of pending.values()) {
      clearTimeout(entry.timer);
      entry.timer = setTimeout(entry.expire, PREVIEW_FIND_TIMEOUT_MS);
    }
  }, [pending]);

  useEffect(() => {
    if (!enabled) return;
    // Each request and clear belongs to this session: once its document is no longer shown (it
    // navigated itself away, or a new session's frame replaced it), nothing of it is posted.
    const frame = () => latest.current.frame;
    const request = (send: (frame: FrameTarget, id: number) => void): Promise<FindResult> => {
      const f = frame();
      if (!f.windowFor(sessionId)) return Promise.resolve(NO_MATCH);
      const id = nextId.current++;
      return new Promise<FindResult>((settle) => {
        const expire = () => {
          pending.delete(id);
          settle(NO_MATCH);
        };
        pending.set(id, { settle, timer: setTimeout(expire, PREVIEW_FIND_TIMEOUT_MS), expire });
        send(f, id);
      });
    };
    // Only a frame that was searched has marks to clear. A frame never searched gets no message: one
    // that has just navigated itself away (and is not yet known to have) would hear it otherwise.
    let searched = false;
    const clear = () => {
      if (!searched) return;
      searched = false;
      latest.current.protocol.clear(frame(), sessionId);
    };
    const provider: SearchProvider = {
      kind,
      canReplace: false,
      supportsMatchCase: true,
      supportsWholeWord: true,
      find(query, o) {
        if (!query) {
          clear();
          return NO_MATCH;
        }
        return request((f, id) => {
          searched = true;
          latest.current.protocol.query(f, sessionId, id, query, o);
        });
      },
      next: () => request((f, id) => latest.current.protocol.step(f, sessionId, id, 1)),
      prev: () => request((f, id) => latest.current.protocol.step(f, sessionId, id, -1)),
      close: clear,
    };
    registerSearchProvider?.(provider);
    return () => {
      clear();
      registerSearchProvider?.(null);
      // Requests still out answer no match now rather than after the wait.
      for (const [id, entry] of pending) {
        clearTimeout(entry.timer);
        pending.delete(id);
        entry.settle(NO_MATCH);
      }
    };
  }, [enabled, kind, sessionId, registerSearchProvider, pending]);

  return { resolveFindResult, extendFindRequests };
}

export function findResultOf(m: Record<string, unknown>): FindResult {
  const count = Math.max(0, Math.floor(Number(m.count)));
  const activeIndex = Math.floor(Number(m.activeIndex));
  return { count, activeIndex: count > 0 && activeIndex >= 0 && activeIndex < count ? activeIndex : -1 };
}
