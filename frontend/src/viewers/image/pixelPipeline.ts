// The colour adjustments and the blur as arithmetic on RGBA pixels, the same operations the stage's
// CSS filter performs: brightness and contrast as linear transfer functions, then the saturate,
// hue-rotate, grayscale and sepia colour matrices, each clamped to the colour range before the next,
// on colours that are not premultiplied; then a Gaussian blur of the premultiplied pixels with nothing
// (transparent black) beyond the pixels given. The engine's canvas cannot apply a `filter`, so saved
// and printed pixels are made here.

import { DEFAULT_ADJUSTMENTS, type ImageAdjustments } from "./imageEdit";

/** A 3 by 3 matrix over (r, g, b), row by row. */
export type Matrix3 = readonly [number, number, number, number, number, number, number, number, number];

export type ColorPlan = {
  /** Brightness then contrast of one channel value 0..255, as 0..1. */
  transfer: Float32Array;
  /** The matrices in order; each result is clamped to 0..1 before the next. */
  matrices: Matrix3[];
};

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

export function saturateMatrix(s: number): Matrix3 {
  return [
    0.213 + 0.787 * s,
    0.715 - 0.715 * s,
    0.072 - 0.072 * s,
    0.213 - 0.213 * s,
    0.715 + 0.285 * s,
    0.072 - 0.072 * s,
    0.213 - 0.213 * s,
    0.715 - 0.715 * s,
    0.072 + 0.928 * s,
  ];
}

export function hueRotateMatrix(degrees: number): Matrix3 {
  const a = (degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return [
    0.213 + c * 0.787 - s * 0.213,
    0.715 - c * 0.715 - s * 0.715,
    0.072 - c * 0.072 + s * 0.928,
    0.213 - c * 0.213 + s * 0.143,
    0.715 + c * 0.285 + s * 0.14,
    0.072 - c * 0.072 - s * 0.283,
    0.213 - c * 0.213 - s * 0.787,
    0.715 - c * 0.715 + s * 0.715,
    0.072 + c * 0.928 + s * 0.072,
  ];
}

export function grayscaleMatrix(amount: number): Matrix3 {
  const k = 1 - clamp01(amount);
  return [
    0.2126 + 0.7874 * k,
    0.7152 - 0.7152 * k,
    0.0722 - 0.0722 * k,
    0.2126 - 0.2126 * k,
    0.7152 + 0.2848 * k,
    0.0722 - 0.0722 * k,
    0.2126 - 0.2126 * k,
    0.7152 - 0.7152 * k,
    0.0722 + 0.9278 * k,
  ];
}

export function sepiaMatrix(amount: number): Matrix3 {
  const k = 1 - clamp01(amount);
  return [
    0.393 + 0.607 * k,
    0.769 - 0.769 * k,
    0.189 - 0.189 * k,
    0.349 - 0.349 * k,
    0.686 + 0.314 * k,
    0.168 - 0.168 * k,
    0.272 - 0.272 * k,
    0.534 - 0.534 * k,
    0.131 + 0.869 * k,
  ];
}

export function multiply(b: Matrix3, a: Matrix3): Matrix3 {
  const m = new Array<number>(9);
  for (let r = 0; r < 3; r++)
    for (let c = 0; c < 3; c++)
      m[r * 3 + c] = b[r * 3] * a[c] + b[r * 3 + 1] * a[3 + c] + b[r * 3 + 2] * a[6 + c];
  return m as unknown as Matrix3;
}

/** Whether every colour in range stays in range, so no clamp is needed between it and the next matrix. */
function keepsRange(m: Matrix3): boolean {
  for (let r = 0; r < 3; r++) {
    const row = [m[r * 3], m[r * 3 + 1], m[r * 3 + 2]];
    if (row.some((v) => v < -1e-9) || row[0] + row[1] + row[2] > 1 + 1e-9) return false;
  }
  return true;
}

/** The work of an adjustment, built once per export and shared by all its strips. */
export function colorPlan(a: ImageAdjustments): ColorPlan | null {
  const slope = Math.max(0, a.brightness / 100);
  const c = Math.max(0, a.contrast / 100);
  const transfer = new Float32Array(256);
  for (let v = 0; v < 256; v++) transfer[v] = clamp01((clamp01((v / 255) * slope) - 0.5) * c + 0.5);

  const steps: Matrix3[] = [];
  if (a.saturation !== DEFAULT_ADJUSTMENTS.saturation)
    steps.push(saturateMatrix(Math.max(0, a.saturation / 100)));
  if (a.hue % 360 !== 0) steps.push(hueRotateMatrix(a.hue));
  if (a.grayscale > 0) steps.push(grayscaleMatrix(a.grayscale / 100));
  if (a.sepia > 0) steps.push(sepiaMatrix(a.sepia / 100));

  // Neighbours are merged where the first cannot leave the range, so clamping between them changes nothing.
  const matrices: Matrix3[] = [];
  for (const m of steps) {
    const last = matrices.at(-1);
    if (last && keepsRange(last)) matrices[matrices.length - 1] = multiply(m, last);
    else matrices.push(m);
  }
  const identityTransfer = slope === 1 && c === 1;
  if (identityTransfer && matrices.length === 0) return null;
  return { transfer, matrices };
}

/** Applies the colour plan to RGBA pixels (not premultiplied) in place; alpha is kept. */
export function applyColorPlan(data: Uint8ClampedArray, plan: ColorPlan): void {
  const t = plan.transfer;
  const ms = plan.matrices;
  const n = data.length;
  if (ms.length === 0) {
    for (let i = 0; i < n; i += 4) {
      data[i] = t[data[i]] * 255;
      data[i + 1] = t[data[i + 1]] * 255;
      data[i + 2] = t[data[i + 2]] * 255;
    }
    return;
  }
  for (let i = 0; i < n; i += 4) {
    let r = t[data[i]];
    let g = t[data[i + 1]];
    let b = t[data[i + 2]];
    for (let k = 0; k < ms.length; k++) {
      const m = ms[k];
      const nr = m[0] * r + m[1] * g + m[2] * b;
      const ng = m[3] * r + m[4] * g + m[5] * b;
      const nb = m[6] * r + m[7] * g + m[8] * b;
      r = nr < 0 ? 0 : nr > 1 ? 1 : nr;
      g = ng < 0 ? 0 : ng > 1 ? 1 : ng;
      b = nb < 0 ? 0 : nb > 1 ? 1 : nb;
    }
    // The clamped array rounds to the nearest level.
    data[i] = r * 255;
    data[i + 1] = g * 255;
    data[i + 2] = b * 255;
  }
}

/** The reach of a blur in pixels: past three standard deviations its weights no longer show. */
export function blurRadius(sigma: number): number {
  return sigma > 0 && Number.isFinite(sigma) ? Math.ceil(sigma * 3) : 0;
}

export function gaussianKernel(sigma: number): Float32Array {
  const r = blurRadius(sigma);
  const k = new Float32Array(2 * r + 1);
  let sum = 0;
  for (let i = -r; i <= r; i++) {
    const w = Math.exp(-(i * i) / (2 * sigma * sigma));
    k[i + r] = w;
    sum += w;
  }
  for (let i = 0; i < k.length; i++) k[i] /= sum;
  return k;
}

/** One row across: each pixel the weighted sum of its neighbours in the row, nothing past its ends. */
function blurRow(src: Float32Array, dst: Float32Array, start: number, width: number, k: Float32Array) {
  const r = (k.length - 1) / 2;
  for (let x = 0; x < width; x++) {
    let s0 = 0;
    let s1 = 0;
    let s2 = 0;
    let s3 = 0;
    const from = x - r < 0 ? 0 : x - r;
    const to = x + r > width - 1 ? width - 1 : x + r;
    for (let xx = from, j = start + from * 4, t = from - x + r; xx <= to; xx++, j += 4, t++) {
      const w = k[t];
      s0 += src[j] * w;
      s1 += src[j + 1] * w;
      s2 += src[j + 2] * w;
      s3 += src[j + 3] * w;
    }
    const o = start + x * 4;
    dst[o] = s0;
    dst[o + 1] = s1;
    dst[o + 2] = s2;
    dst[o + 3] = s3;
  }
}

/**
 * Down the columns, a whole row at a time: each output row is the weighted sum of the rows around it,
 * so memory is read in order rather than one row's width apart.
 */
function blurColumns(src: Float32Array, dst: Float32Array, width: number, height: number, k: Float32Array) {
  const r = (k.length - 1) / 2;
  const line = width * 4;
  for (let y = 0; y < height; y++) {
    const o = y * line;
    dst.fill(0, o, o + line);
    const from = y - r < 0 ? 0 : y - r;
    const to = y + r > height - 1 ? height - 1 : y + r;
    for (let yy = from; yy <= to; yy++) {
      const w = k[yy - y + r];
      const j = yy * line;
      for (let i = 0; i < line; i++) dst[o + i] += src[j + i] * w;
    }
  }
}

let scratch: [Float32Array, Float32Array] | null = null;

/**
 * Two work buffers of at least `length` values, kept for the next call: an export blurs strip after
 * strip of one size, and buffers made anew for each would wait for the collector, many at a time.
 */
function scratchPair(length: number): [Float32Array, Float32Array] {
  if (!scratch || scratch[0].length < length) scratch = [new Float32Array(length), new Float32Array(length)];
  return [scratch[0].subarray(0, length), scratch[1].subarray(0, length)];
}

/**
 * Blurs RGBA pixels (not premultiplied) of a width by height block in place. Pixels beyond the block
 * count as transparent, as they do for the CSS blur; callers pass a block that reaches `blurRadius`
 * past the pixels they keep, so those see all their neighbours.
 */
export function gaussianBlur(data: Uint8ClampedArray, width: number, height: number, sigma: number): void {
  if (blurRadius(sigma) === 0 || width === 0 || height === 0) return;
  const n = width * height;
  const [a, b] = scratchPair(n * 4);
  for (let i = 0; i < n * 4; i += 4) {
    const alpha = data[i + 3] / 255;
    a[i] = data[i] * alpha;
    a[i + 1] = data[i + 1] * alpha;
    a[i + 2] = data[i + 2] * alpha;
    a[i + 3] = data[i + 3];
  }
  // A true Gaussian, across then down: it is what the stage shows, where box approximations of it
  // would differ by several levels at sharp edges.
  const kernel = gaussianKernel(sigma);
  for (let y = 0; y < height; y++) blurRow(a, b, y * width * 4, width, kernel);
  blurColumns(b, a, width, height, kernel);
  for (let i = 0; i < n * 4; i += 4) {
    const s3 = a[i + 3];
    if (s3 <= 0.5 / 255) {
      data[i] = data[i + 1] = data[i + 2] = data[i + 3] = 0;
      continue;
    }
    const inv = 255 / s3;
    data[i] = a[i] * inv;
    data[i + 1] = a[i + 1] * inv;
    data[i + 2] = a[i + 2] * inv;
    data[i + 3] = s3;
  }
}

/** The whole adjustment of one block: colours, then the blur at `sigma` pixels. */
export function adjustPixels(
  data: Uint8ClampedArray,
  width: number,
  height: number,
  plan: ColorPlan | null,
  sigma: number,
): void {
  if (plan) applyColorPlan(data, plan);
  if (sigma > 0) gaussianBlur(data, width, height, sigma);
}
