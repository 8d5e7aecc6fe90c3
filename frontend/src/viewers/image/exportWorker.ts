// The export's worker: colour adjustments and blur on strips of pixels, and WebP encoding, off the
// page's thread. Every request is answered once, with its buffer handed back or the failure's text.

import type { WorkerReply, WorkerRequest } from "./pixelWorker";
import { adjustPixels, colorPlan } from "./pixelPipeline";
import { encodeWebp } from "./webpEncoder";

type Scope = {
  onmessage: ((e: MessageEvent<WorkerRequest>) => void) | null;
  postMessage(message: WorkerReply, transfer: Transferable[]): void;
};
const scope = self as unknown as Scope;

async function handle(req: WorkerRequest): Promise<ArrayBuffer> {
  if (req.kind === "adjust") {
    adjustPixels(
      new Uint8ClampedArray(req.buffer),
      req.width,
      req.height,
      colorPlan(req.adjustments),
      req.sigma,
    );
    return req.buffer;
  }
  return encodeWebp(
    new Uint8ClampedArray(req.buffer as ArrayBuffer),
    req.width,
    req.height,
    req.quality,
    req.lossless,
  );
}

scope.onmessage = (e) => {
  const req = e.data;
  handle(req).then(
    (buffer) => scope.postMessage({ id: req.id, ok: true, buffer }, [buffer]),
    (err: unknown) =>
      scope.postMessage(
        { id: req.id, ok: false, message: err instanceof Error ? err.message : String(err) },
        [],
      ),
  );
};
