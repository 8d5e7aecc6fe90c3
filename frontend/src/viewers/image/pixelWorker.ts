// The page's side of the export worker. Where workers cannot run (tests without a browser engine) the
// same work runs in place, so the export gives the same pixels either way.

import type { ImageAdjustments } from "./imageEdit";
import { adjustPixels, colorPlan } from "./pixelPipeline";

type Job =
  | {
      kind: "adjust";
      buffer: ArrayBuffer;
      width: number;
      height: number;
      adjustments: ImageAdjustments;
      sigma: number;
    }
  | { kind: "webp"; buffer: ArrayBuffer; width: number; height: number; quality: number; lossless: boolean };

export type WorkerRequest = Job & { id: number };

export type WorkerReply =
  { id: number; ok: true; buffer: ArrayBuffer } | { id: number; ok: false; message: string };

export type PixelWorker = {
  /** Adjusts RGBA pixels; the buffer is handed over and comes back adjusted. */
  adjust(
    buffer: ArrayBuffer,
    width: number,
    height: number,
    adjustments: ImageAdjustments,
    sigma: number,
  ): Promise<ArrayBuffer>;
  /** RGBA pixels as WebP bytes, lossy at the quality given or lossless. */
  encodeWebp(
    buffer: ArrayBuffer,
    width: number,
    height: number,
    quality: number,
    lossless?: boolean,
  ): Promise<ArrayBuffer>;
  /** Ends the worker; requests still open fail. */
  close(): void;
};

function inPlaceWorker(): PixelWorker {
  return {
    adjust: async (buffer, width, height, adjustments, sigma) => {
      adjustPixels(new Uint8ClampedArray(buffer), width, height, colorPlan(adjustments), sigma);
      return buffer;
    },
    encodeWebp: async () => {
      throw new Error("WebP encoding needs a worker");
    },
    close: () => {},
  };
}

/** A worker for one export; the caller closes it when the export ends, which frees its memory. */
export function startPixelWorker(): PixelWorker {
  if (typeof Worker === "undefined") return inPlaceWorker();
  const worker = new Worker(new URL("./exportWorker.ts", import.meta.url), { type: "module" });
  const open = new Map<number, { resolve(b: ArrayBuffer): void; reject(e: Error): void }>();
  let next = 1;
  const failAll = (message: string) => {
    for (const p of open.values()) p.reject(new Error(message));
    open.clear();
  };
  worker.onmessage = (e: MessageEvent<WorkerReply>) => {
    const reply = e.data;
    const p = open.get(reply.id);
    if (!p) return;
    open.delete(reply.id);
    if (reply.ok) p.resolve(reply.buffer);
    else p.reject(new Error(reply.message));
  };
  worker.onerror = (e) => {
    e.preventDefault();
    failAll(e.message || "the image export worker failed");
  };
  const send = (job: Job) =>
    new Promise<ArrayBuffer>((resolve, reject) => {
      const id = next++;
      open.set(id, { resolve, reject });
      worker.postMessage({ ...job, id }, [job.buffer]);
    });
  return {
    adjust: (buffer, width, height, adjustments, sigma) =>
      send({ kind: "adjust", buffer, width, height, adjustments, sigma }),
    encodeWebp: (buffer, width, height, quality, lossless = false) =>
      send({ kind: "webp", buffer, width, height, quality, lossless }),
    close: () => {
      worker.terminate();
      failAll("the image export worker was stopped");
    },
  };
}
