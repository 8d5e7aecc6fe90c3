// WebP encoding with the wasm encoder, for the export worker: the engine's canvas cannot write WebP.
// The encoder's wasm is emitted by the build as an asset of the app and compiled here; the SIMD build
// is used where the engine accepts it.

import simdFactory from "@jsquash/webp/codec/enc/webp_enc_simd.js";
import plainFactory from "@jsquash/webp/codec/enc/webp_enc.js";
import { defaultOptions } from "@jsquash/webp/meta.js";
import { initEmscriptenModule } from "@jsquash/webp/utils.js";
import simdUrl from "@jsquash/webp/codec/enc/webp_enc_simd.wasm?url";
import plainUrl from "@jsquash/webp/codec/enc/webp_enc.wasm?url";

type Encoder = {
  encode(
    data: BufferSource,
    width: number,
    height: number,
    options: typeof defaultOptions,
  ): Uint8Array | null;
};
type Factory = (opts: Record<string, unknown>) => Promise<Encoder>;

async function compile(url: string): Promise<WebAssembly.Module> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`could not load the WebP encoder (${response.status})`);
  return WebAssembly.compile(await response.arrayBuffer());
}

let compiled: Promise<{ module: WebAssembly.Module; factory: Factory }> | null = null;

function compiledEncoder() {
  compiled ??= compile(simdUrl)
    .then((module) => ({ module, factory: simdFactory as unknown as Factory }))
    .catch(() =>
      compile(plainUrl).then((module) => ({ module, factory: plainFactory as unknown as Factory })),
    );
  compiled.catch(() => (compiled = null));
  return compiled;
}

async function freshInstance(): Promise<Encoder> {
  const { module, factory } = await compiledEncoder();
  return (initEmscriptenModule as (f: Factory, m: WebAssembly.Module) => Promise<Encoder>)(factory, module);
}

/**
 * The encoder's options: lossy at a quality of 0 to 1, or lossless, every pixel kept exactly (the
 * colour under a transparent one too), with the encoder's usual effort.
 */
export function webpOptions(quality: number, lossless: boolean): typeof defaultOptions {
  if (lossless) return { ...defaultOptions, lossless: 1, exact: 1 };
  return { ...defaultOptions, quality: Math.round(quality * 100) };
}

/**
 * RGBA pixels as WebP bytes, lossy at a quality of 0 to 1 or lossless. A first encode in a fresh
 * instance now and then fails inside the encoder; it is tried once more in another instance before
 * the failure stands.
 */
export async function encodeWebp(
  rgba: Uint8ClampedArray<ArrayBuffer>,
  width: number,
  height: number,
  quality: number,
  lossless = false,
): Promise<ArrayBuffer> {
  const options = webpOptions(quality, lossless);
  let lastError: unknown = null;
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const encoder = await freshInstance();
      const out = encoder.encode(rgba, width, height, options);
      if (!out) throw new Error("WebP encoding failed");
      return out.slice().buffer;
    } catch (err) {
      lastError = err;
    }
  }
  throw lastError instanceof Error ? lastError : new Error(String(lastError));
}
