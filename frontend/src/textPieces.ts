// A text handed on in pieces, so that it need not first become one string: an editor holds a large
// text as lines, and a save encodes each piece and hands it to the host, which writes it while the
// page encodes the next. The whole string is made only when something asks for it.

/** A text in pieces: its length, its pieces in order, and (made on first ask) the whole of it. */
export type TextPieces = {
  /** Its length in UTF-16 code units. */
  readonly length: number;
  /** Its pieces in order, each about `size` units long; none splits a surrogate pair. */
  pieces(size: number): Iterable<string>;
  /** The whole text as one string. */
  text(): string;
};

/**
 * A stretch of a text that can be cut: a string, or lines an editor holds. `length` and the bounds of
 * `slice` count in the stretch's own units, which need not be the string's (an editor counts a line
 * break as one, whatever it is written as).
 */
export type Span = {
  readonly length: number;
  slice(from: number, to: number): string;
};

export const spanOfString = (text: string): Span => ({
  length: text.length,
  slice: (from, to) => text.substring(from, to),
});

/** Whether a code unit is the first half of a surrogate pair. */
export function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/**
 * The spans' text, in pieces of about `size` units. Short spans are joined to the next (an edit of one
 * key makes a span of one unit), and a pair's first half at the end of a piece waits for the next:
 * each half alone would be encoded as a replacement character.
 */
export function* piecesOfSpans(spans: Iterable<Span>, size: number): Generator<string> {
  const step = Math.max(2, size);
  let held = "";
  for (const span of spans) {
    for (let from = 0; from < span.length;) {
      const to = Math.min(span.length, from + Math.max(1, step - held.length));
      const cut = span.slice(from, to);
      held = held ? held + cut : cut;
      from = to;
      if (held.length < step) continue;
      const end = isHighSurrogate(held.charCodeAt(held.length - 1)) ? held.length - 1 : held.length;
      yield end === held.length ? held : held.substring(0, end);
      held = held.substring(end);
    }
  }
  if (held) yield held;
}

/** A string as pieces: substrings of it, which the engine makes without copying. */
export function piecesOfString(text: string): TextPieces {
  return {
    length: text.length,
    pieces: (size) => piecesOfSpans([spanOfString(text)], size),
    text: () => text,
  };
}
