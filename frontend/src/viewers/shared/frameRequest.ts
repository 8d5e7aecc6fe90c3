// Content from a document's frame is taken only as the answer to a request of ours: the frame gets a
// fresh request id, and exactly one message carrying that id, from that frame's window, within the
// time limit is accepted. Anything unsolicited, from elsewhere or late is ignored.

import { acceptFrameMessage, type MessageSchema } from "./frameMessages";

export type FrameRequest<T> = {
  /** The window of the frame that is asked. */
  frame: Window;
  /** The message that asks, carrying the request id. */
  message(requestId: string): unknown;
  /** The answer's content when `data` answers this request id; undefined for anything else. */
  accept(data: unknown, requestId: string, event: MessageEvent): T | undefined;
  timeoutMs: number;
  timeoutMessage: string;
  /** Where answers arrive (this window). */
  target?: Window;
  /** The origin the request may go to; a sandboxed frame's is opaque, so "*" by default. */
  targetOrigin?: string;
};

export function newRequestId(): string {
  return crypto.randomUUID();
}

/** Sends the request and resolves with the one accepted answer; rejects with `timeoutMessage`. */
export function requestFromFrame<T>(req: FrameRequest<T>): Promise<T> {
  const target = req.target ?? window;
  const requestId = newRequestId();
  return new Promise<T>((resolve, reject) => {
    const done = () => {
      clearTimeout(timer);
      target.removeEventListener("message", onMessage);
    };
    const onMessage = (e: MessageEvent) => {
      if (e.source !== req.frame) return;
      const content = req.accept(e.data, requestId, e);
      if (content === undefined) return;
      done();
      resolve(content);
    };
    const timer = setTimeout(() => {
      done();
      reject(new Error(req.timeoutMessage));
    }, req.timeoutMs);
    target.addEventListener("message", onMessage);
    try {
      req.frame.postMessage(req.message(requestId), req.targetOrigin ?? "*");
    } catch (err) {
      done();
      reject(err instanceof Error ? err : new Error(String(err)));
    }
  });
}

/**
 * Asks a document frame for the markup it would print. Only the frame's answer to this request is
 * taken, carrying the session id and fields as `schemas` has them; the markup is the page's own, so
 * whoever shows it sanitises it first.
 */
export function requestPrintMarkup(req: {
  frame: Window;
  sessionId: string;
  /** The type of the message that asks. */
  type: string;
  schemas: Readonly<Record<string, MessageSchema>>;
  timeoutMs: number;
  timeoutMessage: string;
}): Promise<string> {
  const { frame, sessionId, schemas } = req;
  return requestFromFrame<string>({
    frame,
    message: (requestId) => ({ type: req.type, sessionId, requestId }),
    accept: (_data, requestId, event) => {
      const m = acceptFrameMessage(event, { frameWindow: frame, sessionId, schemas });
      return m?.requestId === requestId ? (m.html as string) : undefined;
    },
    timeoutMs: req.timeoutMs,
    timeoutMessage: req.timeoutMessage,
  });
}
