// A text's UTF-8 bytes for an upload, encoded into one buffer kept across uploads. A fresh array of
// tens of megabytes per save costs more than the encoding itself: allocating it sets off a collection
// of the whole page heap. The buffer grows when a text needs more room and is let go once no upload has
// used it for a while, so a page at rest holds no more memory than before.
//
// The bytes handed out are a view of the shared buffer: they are good until the next encode, so the
// caller hands them over (the extension copies them as it is called) before anything else can encode.

import type { TextPieces } from "./textPieces";

/** How long the buffer is kept after its last use. */
export const STAGING_IDLE_MS = 10_000;

// Room is given in steps of this many bytes, with an eighth more than asked, so a document that grows
// a little between saves does not make a new buffer each time.
const STEP = 64 * 1024;

export type StagingTimers = {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const realTimers: StagingTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function roomFor(bytes: number): number {
  return Math.ceil((bytes + bytes / 8) / STEP) * STEP;
}

export class Utf8Staging {
  private buffer: Uint8Array | null = null;
  private idle: unknown = null;
  private readonly encoder = new TextEncoder();

  constructor(
    private readonly timers: StagingTimers = realTimers,
    private readonly idleMs = STAGING_IDLE_MS,
  ) {}

  /** The text's UTF-8 bytes (lone surrogates as U+FFFD, as TextEncoder.encode gives them). */
  encode(text: string): Uint8Array {
    this.keepAwhile();
    if (text.length === 0) return new Uint8Array(0);
    // Each UTF-16 unit takes at least one byte, so that much room is the least worth trying.
    let buffer = this.buffer;
    if (!buffer || buffer.length < text.length) buffer = new Uint8Array(roomFor(text.length));
    const first = this.encoder.encodeInto(text, buffer);
    let written = first.written;
    if (first.read < text.length) {
      // No unit takes more than three bytes; what is already written moves to the larger buffer.
      const larger = new Uint8Array(roomFor(written + (text.length - first.read) * 3));
      larger.set(buffer.subarray(0, written));
      buffer = larger;
      written += this.encoder.encodeInto(text.slice(first.read), buffer.subarray(written)).written;
    }
    this.buffer = buffer;
    return buffer.subarray(0, written);
  }

  /** The bytes of room held now (0 once let go). */
  get capacity(): number {
    return this.buffer?.length ?? 0;
  }

  private keepAwhile(): void {
    if (this.idle !== null) this.timers.clear(this.idle);
    this.idle = this.timers.set(() => {
      this.idle = null;
      this.buffer = null;
    }, this.idleMs);
  }
}

/**
 * Encodes a text's pieces one after another into the staging buffer, handing each piece's bytes, and
 * where they start in the whole, to `hand`, which must take them before it returns (the next piece is
 * encoded into the same room). Answers the byte total.
 */
export function encodePieces(
  staging: Utf8Staging,
  source: TextPieces,
  size: number,
  hand: (bytes: Uint8Array, offset: number) => void,
): number {
  let total = 0;
  for (const piece of source.pieces(size)) {
    if (piece.length === 0) continue;
    const bytes = staging.encode(piece);
    hand(bytes, total);
    total += bytes.byteLength;
  }
  return total;
}
