// What an image file carries besides its pixels, read from its bytes and carried into the bytes of an
// edited copy: a JPEG's EXIF, XMP and ICC profile, a PNG's text and colour chunks, a WebP's EXIF, XMP
// and ICC profile; and the traits of the file a save must keep or say it cannot keep (a lossless WebP,
// 16 bits a channel, frames of an animation).
//
// The edited pixels come from a canvas, which draws an image upright by its orientation tag: a tag
// carried over is set to upright, and the sizes the EXIF gives are set to the new ones. Anything that
// cannot be read is left out rather than carried half understood.

import type { ImageExportFormat } from "../../bytes";

export type ImageTraits = {
  /** The container, by its signature. */
  container: ImageExportFormat | "gif" | "other";
  /** A WebP whose pixels are stored losslessly. */
  lossless: boolean;
  /** More than one frame (an animated PNG, WebP or GIF). */
  animated: boolean;
  /** The bits of each channel, where the container says (PNG); 8 otherwise. */
  bitDepth: number;
};

const ascii = (b: Uint8Array, at: number, text: string) =>
  at >= 0 && at + text.length <= b.length && text.split("").every((c, i) => b[at + i] === c.charCodeAt(0));
const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const be32 = (b: Uint8Array, at: number) =>
  ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b: Uint8Array, at: number) =>
  (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function containerOf(b: Uint8Array): ImageTraits["container"] {
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpeg";
  if (b.length >= 8 && PNG_SIGNATURE.every((v, i) => b[i] === v)) return "png";
  if (ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) return "webp";
  if (ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a")) return "gif";
  return "other";
}

// ---- the containers' pieces

type PngChunk = { type: string; start: number; end: number; data: Uint8Array };

/** The chunks of a PNG, in order; those of a damaged tail are left off. */
function pngChunks(b: Uint8Array): PngChunk[] {
  const chunks: PngChunk[] = [];
  for (let at = 8; at + 12 <= b.length;) {
    const length = be32(b, at);
    const end = at + 12 + length;
    if (end > b.length) break;
    const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
    chunks.push({ type, start: at, end, data: b.subarray(at + 8, at + 8 + length) });
    if (type === "IEND") break;
    at = end;
  }
  return chunks;
}

type RiffChunk = { fourcc: string; start: number; end: number; data: Uint8Array };

/** The chunks of a WebP's RIFF body, in order, each with its padding. */
function webpChunks(b: Uint8Array): RiffChunk[] {
  const chunks: RiffChunk[] = [];
  const limit = Math.min(b.length, 8 + le32(b, 4));
  for (let at = 12; at + 8 <= limit;) {
    const size = le32(b, at + 4);
    const end = at + 8 + size + (size & 1);
    if (at + 8 + size > limit) break;
    const fourcc = String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
    chunks.push({ fourcc, start: at, end: Math.min(end, limit), data: b.subarray(at + 8, at + 8 + size) });
    at = end;
  }
  return chunks;
}

type JpegSegment = { marker: number; start: number; end: number; data: Uint8Array };

/** The marker segments of a JPEG before its first scan. */
function jpegHeaderSegments(b: Uint8Array): JpegSegment[] {
  const segments: JpegSegment[] = [];
  for (let at = 2; at + 4 <= b.length;) {
    if (b[at] !== 0xff) break;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at++; // fill byte
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    const length = be16(b, at + 2);
    const end = at + 2 + length;
    if (length < 2 || end > b.length) break;
    segments.push({ marker, start: at, end, data: b.subarray(at + 4, end) });
    at = end;
  }
  return segments;
}

const EXIF_HEADER = "Exif\0\0";
const XMP_HEADER = "http://ns.adobe.com/xap/1.0/\0";
const ICC_HEADER = "ICC_PROFILE\0";

// ---- traits

export function imageTraits(bytes: Uint8Array): ImageTraits {
  const container = containerOf(bytes);
  const traits: ImageTraits = { container, lossless: false, animated: false, bitDepth: 8 };
  if (container === "png") {
    const chunks = pngChunks(bytes);
    const ihdr = chunks[0]?.type === "IHDR" ? chunks[0].data : null;
    if (ihdr && ihdr.length >= 13) traits.bitDepth = ihdr[8];
    // An animation's control chunk comes before the image data.
    traits.animated = chunks.some((c) => c.type === "acTL");
  } else if (container === "webp") {
    const chunks = webpChunks(bytes);
    traits.animated = chunks.some((c) => c.fourcc === "ANIM" || c.fourcc === "ANMF");
    const bitstream = chunks.find((c) => c.fourcc === "VP8 " || c.fourcc === "VP8L");
    traits.lossless = bitstream?.fourcc === "VP8L";
  } else if (container === "gif") {
    traits.animated = gifFrameCount(bytes) > 1;
  }
  return traits;
}

/** The image descriptors of a GIF, counted as far as the file can be walked (2 means "more than one"). */
function gifFrameCount(b: Uint8Array): number {
  if (b.length < 13) return 0;
  let at = 13;
  if (b[10] & 0x80) at += 3 * (1 << ((b[10] & 7) + 1));
  let frames = 0;
  const skipBlocks = () => {
    while (at < b.length && b[at] !== 0) at += b[at] + 1;
    at++;
  };
  while (at < b.length && frames < 2) {
    const kind = b[at];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      at += 2;
      skipBlocks();
    } else if (kind === 0x2c) {
      frames++;
      if (at + 10 > b.length) break;
      const packed = b[at + 9];
      at += 10;
      if (packed & 0x80) at += 3 * (1 << ((packed & 7) + 1));
      at++; // the LZW code size
      skipBlocks();
    } else break;
  }
  return frames;
}

/**
 * What a save of an image with these traits in `format` cannot keep, said before it happens; null
 * when it keeps what the file is.
 */
export function formatLossNotice(traits: ImageTraits, format: ImageExportFormat): string | null {
  const losses: string[] = [];
  if (traits.bitDepth > 8) losses.push(`its ${traits.bitDepth} bits per channel become 8`);
  if (traits.animated) losses.push("its animation becomes a still of the first frame");
  if (losses.length === 0) return null;
  const kind = { jpeg: "JPEG", png: "PNG", webp: "WebP" }[format];
  return `Saving this image as ${kind} can't keep everything it has: ${losses.join(", and ")}. Save anyway?`;
}

// ---- EXIF

/**
 * A TIFF-structured EXIF block made fit for edited pixels: the orientation set to upright, the image
 * sizes set to the new ones, and the thumbnail (of the old pixels) let go. Null when the block
 * cannot be read, so that nothing half understood is carried.
 */
export function uprightExif(tiff: Uint8Array, size: { width: number; height: number }): Uint8Array | null {
  const b = tiff.slice();
  if (b.length < 8) return null;
  const little = ascii(b, 0, "II");
  if (!little && !ascii(b, 0, "MM")) return null;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const u16 = (at: number) => view.getUint16(at, little);
  const u32 = (at: number) => view.getUint32(at, little);
  if (u16(2) !== 42) return null;
  const SHORT = 3;
  const LONG = 4;
  const setNumber = (entry: number, value: number) => {
    const type = u16(entry + 2);
    const count = u32(entry + 4);
    if (count !== 1) return false;
    if (type === SHORT) view.setUint16(entry + 8, Math.min(value, 0xffff), little);
    else if (type === LONG) view.setUint32(entry + 8, value, little);
    else return false;
    return true;
  };
  /** Walks one directory; answers the offset of its next-directory link, or -1 when it is not whole. */
  const walk = (offset: number, visit: (tag: number, entry: number) => boolean): number => {
    if (offset < 8 || offset + 2 > b.length) return -1;
    const count = u16(offset);
    const link = offset + 2 + count * 12;
    if (link + 4 > b.length) return -1;
    for (let i = 0; i < count; i++) {
      const entry = offset + 2 + i * 12;
      if (!visit(u16(entry), entry)) return -1;
    }
    return link;
  };
  let exifIfd = 0;
  const ifd0Link = walk(u32(4), (tag, entry) => {
    if (tag === 0x0112) return setNumber(entry, 1);
    if (tag === 0x0100) return setNumber(entry, size.width);
    if (tag === 0x0101) return setNumber(entry, size.height);
    if (tag === 0x8769) exifIfd = u32(entry + 8);
    return true;
  });
  if (ifd0Link < 0) return null;
  // The next directory holds the thumbnail of the old pixels: unlinked, it is no longer shown.
  view.setUint32(ifd0Link, 0, little);
  if (exifIfd) {
    const ok = walk(exifIfd, (tag, entry) => {
      if (tag === 0xa002) return setNumber(entry, size.width);
      if (tag === 0xa003) return setNumber(entry, size.height);
      return true;
    });
    if (ok < 0) return null;
  }
  return b;
}

/** XMP text with its orientation, where it gives one, set to upright (the same length, one digit). */
export function uprightXmp(packet: Uint8Array): Uint8Array {
  const text = new TextDecoder().decode(packet);
  const upright = text
    .replace(/(tiff:Orientation\s*=\s*["'])[1-8](["'])/g, "$11$2")
    .replace(/(<tiff:Orientation>\s*)[1-8](\s*<\/tiff:Orientation>)/g, "$11$2");
  return upright === text ? packet : new TextEncoder().encode(upright);
}

// ---- the colour the pixels are in

/**
 * The file without what describes its colours (a JPEG's or WebP's ICC profile, a PNG's colour
 * chunks), when it has a description that an edited copy in its own format carries; null otherwise.
 *
 * The engine draws an image with a colour profile converted to the screen's colours, and so does a
 * canvas: pixels drawn from this copy instead stay in the file's own colours, which the profile the
 * edited copy carries then describes, as it did before the edit.
 */
export function withoutColourProfile(bytes: Uint8Array): Uint8Array | null {
  const container = containerOf(bytes);
  if (container === "jpeg") {
    const icc = jpegHeaderSegments(bytes).filter((s) => s.marker === 0xe2 && ascii(s.data, 0, ICC_HEADER));
    if (icc.length === 0 || !carriedJpegProfile(icc)) return null;
    const parts: Uint8Array[] = [];
    let at = 0;
    for (const s of icc) {
      parts.push(bytes.subarray(at, s.start));
      at = s.end;
    }
    parts.push(bytes.subarray(at));
    return concat(parts);
  }
  if (container === "png") {
    // A grey file is drawn into colour pixels, which its grey profile does not describe: it is drawn
    // converted, as it shows, and its profile left behind.
    const chunks = pngChunks(bytes);
    if (greyPng(chunks) || !chunks.some((c) => COLOUR_CHUNKS.has(c.type))) return null;
    const parts: Uint8Array[] = [];
    let at = 0;
    for (const c of chunks.filter((c) => COLOUR_CHUNKS.has(c.type))) {
      parts.push(bytes.subarray(at, c.start));
      at = c.end;
    }
    parts.push(bytes.subarray(at));
    return concat(parts);
  }
  if (container === "webp") {
    const chunks = webpChunks(bytes);
    if (!chunks.some((c) => c.fourcc === "ICCP" && iccColourSpace(c.data) === "RGB ")) return null;
    const kept = chunks.filter((c) => c.fourcc !== "ICCP").map((c) => bytes.slice(c.start, c.end));
    const header = kept.find((c) => ascii(c, 0, "VP8X"));
    if (header) header[8] &= ~0x20;
    const body = concat(kept);
    const riff = new Uint8Array(12);
    riff.set(bytes.subarray(0, 12));
    new DataView(riff.buffer).setUint32(4, body.length + 4, true);
    return concat([riff, body]);
  }
  return null;
}

// ---- carrying into the edited copy

export type CarryOptions = {
  size: { width: number; height: number };
  /**
   * The copy's pixels are in the file's own colours (drawn from `withoutColourProfile`), so its
   * description of them is carried; otherwise they are in the screen's, which need none.
   */
  keepColour: boolean;
};

/**
 * The encoded bytes of an edited copy with what the source file carried besides its pixels, when
 * both are of the same container; the encoded bytes as they are otherwise, or when the source has
 * nothing to carry.
 */
export function carryMetadata(
  source: Uint8Array,
  encoded: Uint8Array,
  format: ImageExportFormat,
  options: CarryOptions,
): Uint8Array {
  if (containerOf(source) !== format || containerOf(encoded) !== format) return encoded;
  if (format === "jpeg") return carryJpeg(source, encoded, options);
  if (format === "png") return carryPng(source, encoded, options);
  return carryWebp(source, encoded, options);
}

function jpegSegment(marker: number, payload: Uint8Array): Uint8Array | null {
  if (payload.length + 2 > 0xffff) return null;
  const head = new Uint8Array([0xff, marker, (payload.length + 2) >> 8, (payload.length + 2) & 0xff]);
  return concat([head, payload]);
}

/** The ICC profile's colour space, from its header: "RGB ", "GRAY", "CMYK" and so on. */
function iccColourSpace(profile: Uint8Array): string {
  return profile.length >= 20 ? String.fromCharCode(...profile.subarray(16, 20)) : "";
}

/**
 * A JPEG's profile segments in their order, when the profile is one for colour pixels, which is what
 * the canvas writes (a grey or CMYK file's profile is not); null otherwise.
 */
function carriedJpegProfile(icc: readonly JpegSegment[]): JpegSegment[] | null {
  if (icc.length === 0) return null;
  const ordered = [...icc].sort((a, b) => a.data[12] - b.data[12]);
  return iccColourSpace(ordered[0].data.subarray(ICC_HEADER.length + 2)) === "RGB " ? ordered : null;
}

/** Whether a PNG's pixels are grey, so that its profile is for grey pixels, which the copy's are not. */
function greyPng(chunks: readonly PngChunk[]): boolean {
  const ihdr = chunks[0]?.type === "IHDR" ? chunks[0].data : null;
  return !!ihdr && ihdr.length >= 13 && (ihdr[9] === 0 || ihdr[9] === 4);
}

function carryJpeg(source: Uint8Array, encoded: Uint8Array, { size, keepColour }: CarryOptions): Uint8Array {
  const from = jpegHeaderSegments(source);
  const carried: Uint8Array[] = [];
  const exif = from.find((s) => s.marker === 0xe1 && ascii(s.data, 0, EXIF_HEADER));
  if (exif) {
    const tiff = uprightExif(exif.data.subarray(EXIF_HEADER.length), size);
    const seg = tiff && jpegSegment(0xe1, concat([exif.data.subarray(0, EXIF_HEADER.length), tiff]));
    if (seg) carried.push(seg);
  }
  const xmp = from.find((s) => s.marker === 0xe1 && ascii(s.data, 0, XMP_HEADER));
  if (xmp) {
    const packet = uprightXmp(xmp.data.subarray(XMP_HEADER.length));
    const seg = jpegSegment(0xe1, concat([xmp.data.subarray(0, XMP_HEADER.length), packet]));
    if (seg) carried.push(seg);
  }
  // A profile spread over several segments goes whole, in its order.
  const icc = from.filter((s) => s.marker === 0xe2 && ascii(s.data, 0, ICC_HEADER));
  const profile = keepColour ? carriedJpegProfile(icc) : null;
  if (profile) for (const s of profile) carried.push(source.subarray(s.start, s.end));
  if (carried.length === 0) return encoded;
  // The copy's own segments of these kinds give way; its JFIF header, when it has one, stays first.
  const own = jpegHeaderSegments(encoded);
  const dropped = own.filter(
    (s) =>
      (s.marker === 0xe1 && (ascii(s.data, 0, EXIF_HEADER) || ascii(s.data, 0, XMP_HEADER))) ||
      (s.marker === 0xe2 && ascii(s.data, 0, ICC_HEADER)),
  );
  const jfif = own[0]?.marker === 0xe0 ? own[0] : null;
  const insertAt = jfif ? jfif.end : 2;
  const parts: Uint8Array[] = [encoded.subarray(0, insertAt), ...carried];
  let at = insertAt;
  for (const s of dropped) {
    if (s.start < at) continue;
    parts.push(encoded.subarray(at, s.start));
    at = s.end;
  }
  parts.push(encoded.subarray(at));
  return concat(parts);
}

const COLOUR_CHUNKS = new Set(["iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCV", "cLLI"]);
const TEXT_CHUNKS = new Set(["tEXt", "zTXt", "iTXt"]);

let crcTable: Uint32Array | null = null;
function crc32(bytes: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

function carryPng(source: Uint8Array, encoded: Uint8Array, { size, keepColour }: CarryOptions): Uint8Array {
  const from = pngChunks(source);
  const colour = keepColour && !greyPng(from) ? from.filter((c) => COLOUR_CHUNKS.has(c.type)) : [];
  const carried: Uint8Array[] = colour.map((c) => source.subarray(c.start, c.end));
  for (const c of from) {
    if (TEXT_CHUNKS.has(c.type)) carried.push(source.subarray(c.start, c.end));
    else if (c.type === "eXIf") {
      const tiff = uprightExif(c.data, size);
      if (tiff) carried.push(pngChunk("eXIf", tiff));
    }
  }
  if (carried.length === 0) return encoded;
  const own = pngChunks(encoded);
  if (own[0]?.type !== "IHDR") return encoded;
  // Colour chunks say one thing once: the source's replace the copy's own when it has any.
  const replaced = (c: PngChunk) =>
    (colour.length > 0 && COLOUR_CHUNKS.has(c.type)) || TEXT_CHUNKS.has(c.type) || c.type === "eXIf";
  const kept = own.slice(1).filter((c) => !replaced(c));
  return concat([
    encoded.subarray(0, own[0].end),
    ...carried,
    ...kept.map((c) => encoded.subarray(c.start, c.end)),
  ]);
}

function riffChunk(fourcc: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(8 + data.length + (data.length & 1));
  for (let i = 0; i < 4; i++) out[i] = fourcc.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, data.length, true);
  out.set(data, 8);
  return out;
}

/** Whether a VP8L bitstream says its pixels use alpha. */
function vp8lHasAlpha(data: Uint8Array): boolean {
  // A signature byte, then 14 bits of width - 1, 14 of height - 1 and the alpha bit.
  return data.length >= 5 && data[0] === 0x2f && ((data[4] >> 4) & 1) === 1;
}

function carryWebp(source: Uint8Array, encoded: Uint8Array, { size, keepColour }: CarryOptions): Uint8Array {
  const from = webpChunks(source);
  const icc = keepColour
    ? from.find((c) => c.fourcc === "ICCP" && iccColourSpace(c.data) === "RGB ")
    : undefined;
  const exifChunk = from.find((c) => c.fourcc === "EXIF");
  const xmpChunk = from.find((c) => c.fourcc === "XMP ");
  // Some writers put the JPEG segment's "Exif" header before the TIFF block.
  const exifBody = exifChunk
    ? ascii(exifChunk.data, 0, EXIF_HEADER)
      ? exifChunk.data.subarray(EXIF_HEADER.length)
      : exifChunk.data
    : null;
  const exif = exifBody ? uprightExif(exifBody, size) : null;
  const xmp = xmpChunk ? uprightXmp(xmpChunk.data) : null;
  if (!icc && !exif && !xmp) return encoded;

  const own = webpChunks(encoded);
  const image = own.filter((c) => c.fourcc === "ALPH" || c.fourcc === "VP8 " || c.fourcc === "VP8L");
  if (!image.some((c) => c.fourcc === "VP8 " || c.fourcc === "VP8L")) return encoded;
  const ownHeader = own.find((c) => c.fourcc === "VP8X");
  const alpha =
    (ownHeader ? (ownHeader.data[0] & 0x10) !== 0 : false) ||
    image.some((c) => c.fourcc === "ALPH") ||
    image.some((c) => c.fourcc === "VP8L" && vp8lHasAlpha(c.data));
  const header = new Uint8Array(10);
  header[0] = (icc ? 0x20 : 0) | (alpha ? 0x10 : 0) | (exif ? 0x08 : 0) | (xmp ? 0x04 : 0);
  const w = size.width - 1;
  const h = size.height - 1;
  header.set([w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff, h & 0xff, (h >> 8) & 0xff, (h >> 16) & 0xff], 4);
  const body = concat([
    riffChunk("VP8X", header),
    ...(icc ? [riffChunk("ICCP", icc.data)] : []),
    ...image.map((c) => encoded.subarray(c.start, c.end)),
    ...(exif ? [riffChunk("EXIF", exif)] : []),
    ...(xmp ? [riffChunk("XMP ", xmp)] : []),
  ]);
  const riff = new Uint8Array(12);
  riff.set([0x52, 0x49, 0x46, 0x46], 0);
  new DataView(riff.buffer).setUint32(4, body.length + 4, true);
  riff.set([0x57, 0x45, 0x42, 0x50], 8);
  return concat([riff, body]);
}
