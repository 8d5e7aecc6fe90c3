import { describe, expect, test, vi } from "vitest";
import { isCompleteImage } from "../../bytes";
import {
  carryMetadata,
  formatLossNotice,
  imageTraits,
  uprightExif,
  uprightXmp,
  withoutColourProfile,
} from "./imageMetadata";
import { exportForSave } from "./imageSave";
import { freshEdit } from "./imageEdit";

// ---- small files, built the way their formats lay them out

const text = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const cat = (...parts: (number[] | Uint8Array)[]) => {
  const out: number[] = [];
  for (const p of parts) out.push(...p);
  return new Uint8Array(out);
};
const be16 = (n: number) => [n >> 8, n & 0xff];
const be32 = (n: number) => [(n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
const le32 = (n: number) => [n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, (n >>> 24) & 0xff];

/**
 * A little-endian EXIF block: the camera's make, orientation 6, the pixel sizes in the EXIF
 * directory, and a second directory (the thumbnail's).
 */
function exifBlock(make = "Canon"): Uint8Array {
  const b = new Uint8Array(112);
  const v = new DataView(b.buffer);
  b.set(text("II"), 0);
  v.setUint16(2, 42, true);
  v.setUint32(4, 8, true);
  const entry = (at: number, tag: number, type: number, count: number, value: number) => {
    v.setUint16(at, tag, true);
    v.setUint16(at + 2, type, true);
    v.setUint32(at + 4, count, true);
    if (type === 3) v.setUint16(at + 8, value, true);
    else v.setUint32(at + 8, value, true);
  };
  v.setUint16(8, 3, true); // IFD0: make, orientation, EXIF pointer
  entry(10, 0x010f, 2, make.length + 1, 98);
  entry(22, 0x0112, 3, 1, 6);
  entry(34, 0x8769, 4, 1, 50);
  v.setUint32(46, 80, true); // the thumbnail's directory
  v.setUint16(50, 2, true);
  entry(52, 0xa002, 4, 1, 4000);
  entry(64, 0xa003, 3, 1, 3000);
  v.setUint32(76, 0, true);
  v.setUint16(80, 1, true);
  entry(82, 0x0103, 3, 1, 6);
  v.setUint32(94, 0, true);
  b.set(text(make + "\0"), 98);
  return b;
}

/** Reads back what a test looks at in an EXIF block. */
function readExif(tiff: Uint8Array) {
  const v = new DataView(tiff.buffer, tiff.byteOffset, tiff.byteLength);
  const tags = (offset: number) => {
    const out = new Map<number, number>();
    const n = v.getUint16(offset, true);
    for (let i = 0; i < n; i++) {
      const at = offset + 2 + i * 12;
      const type = v.getUint16(at + 2, true);
      out.set(v.getUint16(at, true), type === 3 ? v.getUint16(at + 8, true) : v.getUint32(at + 8, true));
    }
    return { tags: out, next: v.getUint32(offset + 2 + n * 12, true) };
  };
  const ifd0 = tags(v.getUint32(4, true));
  const exif = tags(ifd0.tags.get(0x8769)!);
  const makeAt = ifd0.tags.get(0x010f)!;
  const make = String.fromCharCode(...tiff.subarray(makeAt, tiff.indexOf(0, makeAt)));
  return {
    orientation: ifd0.tags.get(0x0112),
    width: exif.tags.get(0xa002),
    height: exif.tags.get(0xa003),
    thumbnailLink: ifd0.next,
    make,
  };
}

/** An ICC profile header for a colour space ("RGB ", "GRAY", "CMYK"), padded out. */
const iccProfile = (space: string, size = 160) => {
  const p = new Uint8Array(size);
  p.set(be32(size), 0);
  p.set(text(space), 16);
  p.set(text("acsp"), 36);
  return p;
};

const jpegSegment = (marker: number, payload: number[] | Uint8Array) =>
  cat([0xff, marker], be16(payload.length + 2), payload);
const JPEG_SCAN = cat([0xff, 0xda], be16(8), [1, 2, 3, 4, 5, 6], [9, 9, 9, 9], [0xff, 0xd9]);

function jpegFile(parts: { exif?: Uint8Array; xmp?: string; icc?: Uint8Array; jfif?: boolean }) {
  return cat(
    [0xff, 0xd8],
    parts.jfif ? jpegSegment(0xe0, text("JFIF\0\x01\x01\0\0\x01\0\x01\0\0")) : [],
    parts.exif ? jpegSegment(0xe1, cat(text("Exif\0\0"), parts.exif)) : [],
    parts.xmp ? jpegSegment(0xe1, cat(text("http://ns.adobe.com/xap/1.0/\0"), text(parts.xmp))) : [],
    // A profile in two segments, the second first: they go back in their own order.
    ...(parts.icc
      ? [
          jpegSegment(0xe2, cat(text("ICC_PROFILE\0"), [2, 2], parts.icc.subarray(100))),
          jpegSegment(0xe2, cat(text("ICC_PROFILE\0"), [1, 2], parts.icc.subarray(0, 100))),
        ]
      : []),
    jpegSegment(0xdb, [0, ...new Array(64).fill(1)]),
    JPEG_SCAN,
  );
}

/** The segments before the scan: marker and payload. */
function jpegSegments(b: Uint8Array) {
  const out: { marker: number; data: Uint8Array }[] = [];
  for (let at = 2; b[at] === 0xff && b[at + 1] !== 0xda;) {
    const length = (b[at + 2] << 8) | b[at + 3];
    out.push({ marker: b[at + 1], data: b.subarray(at + 4, at + 2 + length) });
    at += 2 + length;
  }
  return out;
}

const pngChunk = (type: string, data: number[] | Uint8Array) => {
  const body = cat(text(type), data);
  let c = 0xffffffff;
  for (const byte of body) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return cat(be32(data.length), body, be32((c ^ 0xffffffff) >>> 0));
};
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ihdr = (depth = 8, colourType = 6) =>
  pngChunk("IHDR", [...be32(4), ...be32(3), depth, colourType, 0, 0, 0]);
const pngFile = (...chunks: Uint8Array[]) =>
  cat(PNG_SIGNATURE, ...chunks, pngChunk("IDAT", [1, 2, 3]), pngChunk("IEND", []));

/** The chunks of a PNG: type, data, and whether the checksum holds. */
function pngChunks(b: Uint8Array) {
  const out: { type: string; data: Uint8Array; crcOk: boolean }[] = [];
  for (let at = 8; at < b.length;) {
    const length = ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
    const type = String.fromCharCode(...b.subarray(at + 4, at + 8));
    const again = pngChunk(type, b.subarray(at + 8, at + 8 + length));
    out.push({
      type,
      data: b.subarray(at + 8, at + 8 + length),
      crcOk: again.every((x, i) => x === b[at + i]),
    });
    at += 12 + length;
  }
  return out;
}

const riff = (fourcc: string, data: number[] | Uint8Array) =>
  cat(text(fourcc), le32(data.length), data, data.length & 1 ? [0] : []);
const webpFile = (...chunks: Uint8Array[]) => {
  const body = cat(text("WEBP"), ...chunks);
  return cat(text("RIFF"), le32(body.length), body);
};
/** A VP8L bitstream header for 4 by 3 pixels, with its alpha bit as given. */
const vp8l = (alpha: boolean) => riff("VP8L", [0x2f, 3, 0x80, 0x00, alpha ? 0x10 : 0x00, 7, 7, 7]);
const vp8 = riff("VP8 ", [0x30, 1, 0, 0x9d, 0x01, 0x2a, 4, 0, 3, 0]);

function webpChunks(b: Uint8Array) {
  const out: { fourcc: string; data: Uint8Array }[] = [];
  for (let at = 12; at + 8 <= b.length;) {
    const size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (b[at + 7] << 24);
    out.push({
      fourcc: String.fromCharCode(...b.subarray(at, at + 4)),
      data: b.subarray(at + 8, at + 8 + size),
    });
    at += 8 + size + (size & 1);
  }
  return out;
}

const SIZE = { width: 1200, height: 900 };

// ---- tests

describe("what a file is, for a save that must keep it", () => {
  test.each<[string, Uint8Array, Partial<ReturnType<typeof imageTraits>>]>([
    ["a JPEG", jpegFile({}), { container: "jpeg", bitDepth: 8, animated: false }],
    ["an 8-bit PNG", pngFile(ihdr(8)), { container: "png", bitDepth: 8 }],
    ["a 16-bit PNG", pngFile(ihdr(16)), { container: "png", bitDepth: 16 }],
    [
      "an animated PNG",
      pngFile(ihdr(8), pngChunk("acTL", [...be32(2), ...be32(0)])),
      { container: "png", animated: true },
    ],
    ["a lossless WebP", webpFile(vp8l(false)), { container: "webp", lossless: true }],
    ["a lossy WebP", webpFile(vp8), { container: "webp", lossless: false }],
    [
      "a lossy WebP with alpha",
      webpFile(riff("VP8X", [0x10, 0, 0, 0, 3, 0, 0, 2, 0, 0]), riff("ALPH", [0]), vp8),
      { container: "webp", lossless: false },
    ],
    [
      "an animated WebP",
      webpFile(
        riff("VP8X", [0x02, 0, 0, 0, 3, 0, 0, 2, 0, 0]),
        riff("ANIM", [0, 0, 0, 0, 0, 0]),
        riff("ANMF", [0]),
      ),
      { container: "webp", animated: true },
    ],
  ])("%s", (_name, bytes, expected) => {
    expect(imageTraits(bytes)).toMatchObject(expected);
  });

  test.each<[string, number, boolean, string | null]>([
    ["8 bits, one frame", 8, false, null],
    [
      "16 bits",
      16,
      false,
      "Saving this image as PNG can't keep everything it has: its 16 bits per channel become 8. Save anyway?",
    ],
    [
      "an animation",
      8,
      true,
      "Saving this image as PNG can't keep everything it has: its animation becomes a still of the first frame. Save anyway?",
    ],
  ])("the save question of a PNG with %s", (_name, bitDepth, animated, notice) => {
    expect(formatLossNotice({ container: "png", lossless: false, bitDepth, animated }, "png")).toBe(notice);
  });
});

describe("an EXIF block made fit for edited pixels", () => {
  test("orientation upright, the new sizes, the old thumbnail let go, the rest as it was", () => {
    const out = uprightExif(exifBlock(), SIZE)!;
    expect(readExif(out)).toEqual({
      orientation: 1,
      width: 1200,
      height: 900,
      thumbnailLink: 0,
      make: "Canon",
    });
    // The block it was made from is left alone.
    expect(readExif(exifBlock()).orientation).toBe(6);
  });

  test.each([
    ["no byte-order mark", () => cat(text("XX"), exifBlock().subarray(2))],
    ["a directory running past the end", () => exifBlock().subarray(0, 40)],
    ["too short", () => new Uint8Array([0x49, 0x49, 42])],
  ])("a block with %s is not carried", (_name, block) => {
    expect(uprightExif(block(), SIZE)).toBeNull();
  });

  test("XMP gives its orientation upright, in either form", () => {
    const decode = (b: Uint8Array) => new TextDecoder().decode(b);
    const enc = (s: string) => new TextEncoder().encode(s);
    expect(decode(uprightXmp(enc('<x tiff:Orientation="6"/>')))).toBe('<x tiff:Orientation="1"/>');
    expect(decode(uprightXmp(enc("<tiff:Orientation>8</tiff:Orientation>")))).toBe(
      "<tiff:Orientation>1</tiff:Orientation>",
    );
  });
});

describe("an edited copy carries what the file carried", () => {
  test("a JPEG keeps its EXIF (upright), XMP and colour profile; the copy's own header stays first", () => {
    const source = jpegFile({ exif: exifBlock(), xmp: '<x tiff:Orientation="6"/>', icc: iccProfile("RGB ") });
    const encoded = jpegFile({ jfif: true });
    const out = carryMetadata(source, encoded, "jpeg", { size: SIZE, keepColour: true });
    expect(isCompleteImage(out, "jpeg")).toBe(true);
    const segments = jpegSegments(out);
    expect(segments.map((s) => s.marker)).toEqual([0xe0, 0xe1, 0xe1, 0xe2, 0xe2, 0xdb]);
    expect(readExif(segments[1].data.subarray(6))).toMatchObject({ orientation: 1, make: "Canon" });
    expect(new TextDecoder().decode(segments[2].data)).toContain('tiff:Orientation="1"');
    // The profile's pieces in their order, whole.
    expect(segments[3].data[12]).toBe(1);
    expect(segments[4].data[12]).toBe(2);
    expect(cat(segments[3].data.subarray(14), segments[4].data.subarray(14))).toEqual(iccProfile("RGB "));
    // The copy's pixels are its own.
    expect(out.subarray(out.length - JPEG_SCAN.length)).toEqual(JPEG_SCAN);
  });

  test.each([
    ["a grey profile", iccProfile("GRAY")],
    ["a CMYK profile", iccProfile("CMYK")],
  ])("a JPEG with %s keeps its EXIF but not the profile, which is not for colour pixels", (_name, icc) => {
    const out = carryMetadata(jpegFile({ exif: exifBlock(), icc }), jpegFile({}), "jpeg", {
      size: SIZE,
      keepColour: true,
    });
    expect(jpegSegments(out).map((s) => s.marker)).toEqual([0xe1, 0xdb]);
  });

  test("a JPEG whose EXIF cannot be read carries none, rather than a wrong orientation", () => {
    const broken = cat(text("MM"), exifBlock().subarray(2));
    const out = carryMetadata(jpegFile({ exif: broken }), jpegFile({}), "jpeg", {
      size: SIZE,
      keepColour: true,
    });
    expect(out).toEqual(jpegFile({}));
  });

  test("a PNG keeps its text and colour chunks, in place of the copy's own, and its EXIF upright", () => {
    const iccp = pngChunk("iCCP", [...text("p\0"), 0, 1, 2, 3]);
    const source = pngFile(
      ihdr(8, 2),
      iccp,
      pngChunk("gAMA", be32(45455)),
      pngChunk("tEXt", text("Author\0Ann")),
      pngChunk("eXIf", exifBlock()),
      pngChunk("iTXt", text("Title\0\0\0\0\0Sea")),
    );
    const encoded = pngFile(ihdr(8, 6), pngChunk("sRGB", [0]));
    const out = carryMetadata(source, encoded, "png", { size: SIZE, keepColour: true });
    expect(isCompleteImage(out, "png")).toBe(true);
    const chunks = pngChunks(out);
    expect(chunks.map((c) => c.type)).toEqual([
      "IHDR",
      "iCCP",
      "gAMA",
      "tEXt",
      "eXIf",
      "iTXt",
      "IDAT",
      "IEND",
    ]);
    expect(chunks.every((c) => c.crcOk)).toBe(true);
    expect(chunks[0].data[9]).toBe(6); // the copy's own header
    expect(readExif(chunks[4].data)).toMatchObject({ orientation: 1, width: 1200 });
  });

  test("a grey PNG's profile is left behind, its other chunks carried, and a copy with nothing to carry stays as it is", () => {
    const grey = pngFile(
      ihdr(8, 0),
      pngChunk("iCCP", [...text("g\0"), 0, 9]),
      pngChunk("tEXt", text("k\0v")),
    );
    const encoded = pngFile(ihdr(8, 6));
    expect(
      pngChunks(carryMetadata(grey, encoded, "png", { size: SIZE, keepColour: true })).map((c) => c.type),
    ).toEqual(["IHDR", "tEXt", "IDAT", "IEND"]);
    expect(carryMetadata(pngFile(ihdr()), encoded, "png", { size: SIZE, keepColour: true })).toBe(encoded);
  });

  test("a WebP keeps its profile, EXIF and XMP in an extended header that says so", () => {
    const source = webpFile(
      riff("VP8X", [0x2c, 0, 0, 0, 3, 0, 0, 2, 0, 0]),
      riff("ICCP", iccProfile("RGB ")),
      vp8l(false),
      riff("EXIF", exifBlock()),
      riff("XMP ", text('<x tiff:Orientation="6"/>')),
    );
    for (const alpha of [false, true]) {
      const out = carryMetadata(source, webpFile(vp8l(alpha)), "webp", { size: SIZE, keepColour: true });
      expect(isCompleteImage(out, "webp")).toBe(true);
      const chunks = webpChunks(out);
      expect(chunks.map((c) => c.fourcc)).toEqual(["VP8X", "ICCP", "VP8L", "EXIF", "XMP "]);
      const header = chunks[0].data;
      expect(header[0]).toBe(0x20 | 0x08 | 0x04 | (alpha ? 0x10 : 0));
      expect(header[4] | (header[5] << 8) | (header[6] << 16)).toBe(SIZE.width - 1);
      expect(header[7] | (header[8] << 8) | (header[9] << 16)).toBe(SIZE.height - 1);
      expect(readExif(chunks[3].data)).toMatchObject({ orientation: 1, make: "Canon" });
    }
  });

  test("pixels in the screen's colours carry no colour description, the rest all the same", () => {
    const source = jpegFile({ exif: exifBlock(), icc: iccProfile("RGB ") });
    const out = carryMetadata(source, jpegFile({}), "jpeg", { size: SIZE, keepColour: false });
    expect(jpegSegments(out).map((s) => s.marker)).toEqual([0xe1, 0xdb]);
  });

  test("nothing is carried across containers", () => {
    const source = jpegFile({ exif: exifBlock() });
    const encoded = pngFile(ihdr());
    expect(carryMetadata(source, encoded, "png", { size: SIZE, keepColour: true })).toBe(encoded);
  });
});

describe("a file without its colour description, to draw its own colours from", () => {
  test("a JPEG loses its profile segments and nothing else", () => {
    const out = withoutColourProfile(jpegFile({ exif: exifBlock(), icc: iccProfile("RGB ") }))!;
    expect(out).toEqual(jpegFile({ exif: exifBlock() }));
  });

  test("a colour PNG loses its colour chunks and nothing else", () => {
    const text = pngChunk("tEXt", [...Array.from("k\0v", (c) => c.charCodeAt(0))]);
    const out = withoutColourProfile(
      pngFile(ihdr(8, 2), pngChunk("iCCP", [0x70, 0, 0, 1]), pngChunk("gAMA", be32(45455)), text),
    )!;
    expect(out).toEqual(pngFile(ihdr(8, 2), text));
  });

  test("a WebP loses its profile chunk, and its header no longer says it has one", () => {
    const source = webpFile(
      riff("VP8X", [0x28, 0, 0, 0, 3, 0, 0, 2, 0, 0]),
      riff("ICCP", iccProfile("RGB ")),
      vp8l(false),
      riff("EXIF", exifBlock()),
    );
    const out = withoutColourProfile(source)!;
    expect(isCompleteImage(out, "webp")).toBe(true);
    const chunks = webpChunks(out);
    expect(chunks.map((c) => c.fourcc)).toEqual(["VP8X", "VP8L", "EXIF"]);
    expect(chunks[0].data[0]).toBe(0x08);
  });

  test.each([
    ["a JPEG without a profile", jpegFile({ exif: exifBlock() })],
    ["a JPEG with a CMYK profile", jpegFile({ icc: iccProfile("CMYK") })],
    ["a grey PNG", pngFile(ihdr(8, 0), pngChunk("iCCP", [0x67, 0, 0, 1]))],
    ["a PNG without colour chunks", pngFile(ihdr())],
    ["a WebP without a profile", webpFile(vp8)],
  ])("%s is drawn as it is", (_name, bytes) => {
    expect(withoutColourProfile(bytes)).toBeNull();
  });
});

describe("the export of a save", () => {
  const source = {
    src: "quillet-stream://localhost/t",
    image: {} as CanvasImageSource,
    size: { width: 4, height: 3 },
  };
  const rendered = (bytes: Uint8Array) => ({
    buffer: bytes.slice().buffer,
    extension: "png" as const,
    mime: "",
  });

  test.each([
    ["a save that is declined", false, false, true],
    ["a save that is agreed to", false, true, false],
    ["an autosave, which asks nothing", true, true, true],
  ])("a 16-bit PNG asks first: %s", async (_name, autosave, answer, nothing) => {
    const confirm = vi.fn(() => answer);
    const render = vi.fn(async () => rendered(pngFile(ihdr())));
    const out = await exportForSave(
      source,
      freshEdit(),
      "png",
      { autosave },
      {
        readSource: async () => pngFile(ihdr(16)),
        confirm,
        render,
      },
    );
    expect(out === null).toBe(nothing);
    expect(confirm).toHaveBeenCalledTimes(autosave ? 0 : 1);
    expect(render).toHaveBeenCalledTimes(nothing ? 0 : 1);
  });

  test.each([
    ["a lossless WebP as WebP", webpFile(vp8l(false)), "webp", true],
    ["a lossy WebP as WebP", webpFile(vp8), "webp", false],
    ["a lossless WebP copied as PNG", webpFile(vp8l(false)), "png", false],
  ] as const)("%s is encoded lossless: %s", async (_name, file, format, lossless) => {
    const render = vi.fn(async () => rendered(new Uint8Array([1])));
    await exportForSave(
      source,
      freshEdit(),
      format,
      {},
      { readSource: async () => file, confirm: () => true, render },
    );
    expect(render).toHaveBeenCalledWith(source, freshEdit(), format, { lossless });
  });

  test("a JPEG with a colour profile is drawn from the file without it, and the copy carries the profile", async () => {
    const file = jpegFile({ exif: exifBlock(), icc: iccProfile("RGB ") });
    const own = { image: {} as CanvasImageSource, size: source.size };
    const decode = vi.fn(async () => own);
    const render = vi.fn(async () => ({
      buffer: jpegFile({}).slice().buffer,
      extension: "jpeg" as const,
      mime: "",
    }));
    const out = await exportForSave(
      source,
      freshEdit(),
      "jpeg",
      {},
      {
        readSource: async () => file,
        confirm: () => true,
        decode,
        render,
      },
    );
    expect(decode).toHaveBeenCalledWith(jpegFile({ exif: exifBlock() }), source.size);
    expect(render).toHaveBeenCalledWith(own, freshEdit(), "jpeg", { lossless: false });
    expect(jpegSegments(new Uint8Array(out!.buffer)).map((s) => s.marker)).toEqual([0xe1, 0xe2, 0xe2, 0xdb]);
  });

  test("when the file cannot be drawn without its profile, the copy is of the screen's colours and carries none", async () => {
    const render = vi.fn(async () => ({
      buffer: jpegFile({}).slice().buffer,
      extension: "jpeg" as const,
      mime: "",
    }));
    const out = await exportForSave(
      source,
      freshEdit(),
      "jpeg",
      {},
      {
        readSource: async () => jpegFile({ exif: exifBlock(), icc: iccProfile("RGB ") }),
        confirm: () => true,
        decode: () => Promise.reject(new Error("no")),
        render,
      },
    );
    expect(render).toHaveBeenCalledWith(source, freshEdit(), "jpeg", { lossless: false });
    expect(jpegSegments(new Uint8Array(out!.buffer)).map((s) => s.marker)).toEqual([0xe1, 0xdb]);
  });

  test("a file that cannot be read again is still saved, with nothing carried", async () => {
    const encoded = jpegFile({});
    const out = await exportForSave(
      source,
      freshEdit(),
      "jpeg",
      {},
      {
        readSource: () => Promise.reject(new Error("gone")),
        confirm: () => true,
        render: async () => ({ buffer: encoded.slice().buffer, extension: "jpeg", mime: "image/jpeg" }),
      },
    );
    expect(new Uint8Array(out!.buffer)).toEqual(encoded);
  });

  test("a JPEG's EXIF reaches the saved bytes, with the size the edit exports", async () => {
    const out = await exportForSave(
      source,
      { ...freshEdit(), rotation: 90 },
      "jpeg",
      {},
      {
        readSource: async () => jpegFile({ exif: exifBlock("NIKON") }),
        confirm: () => true,
        render: async () => ({ buffer: jpegFile({}).slice().buffer, extension: "jpeg", mime: "image/jpeg" }),
      },
    );
    const exif = jpegSegments(new Uint8Array(out!.buffer)).find((s) => s.marker === 0xe1)!;
    expect(readExif(exif.data.subarray(6))).toMatchObject({
      make: "NIKON",
      orientation: 1,
      width: 3,
      height: 4,
    });
  });
});
