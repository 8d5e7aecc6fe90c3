// Content from a document's frame is taken only as the answer to a request of ours: the frame gets a
// fresh request id, and exactly one message carrying that id, from that frame's window, within the
// time limit is accepted. Anything unsolicited, from elsewhere or late is ignored.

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
