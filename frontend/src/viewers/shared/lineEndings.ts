// A text document's line ending and byte-order mark, which editing must keep: a one-character edit of a
// file made on Windows must not turn every line of it into a change.

export type LineEnding = "\n" | "\r\n" | "\r";

export const BYTE_ORDER_MARK = "\uFEFF";

export type LineEndings = {
  /** The ending the document is written with: the only one it has, else the most common one. */
  ending: LineEnding;
  /** The text holds more than one kind of line break. */
  mixed: boolean;
  /** The text holds no line break at all. */
  none: boolean;
};

/**
 * Counts the kinds of line break. A tie between kinds goes to the one that comes first. A text with no
 * carriage return is all line feeds, which is found without walking the text in script.
 */
export function lineEndingsOf(text: string): LineEndings {
  const firstCr = text.indexOf("\r");
  if (firstCr < 0) return { ending: "\n", mixed: false, none: text.indexOf("\n") < 0 };
  const counts = { "\n": 0, "\r\n": 0, "\r": 0 };
  let first: LineEnding | null = null;
  for (const m of text.matchAll(/\r\n?|\n/g)) {
    const kind = m[0] as LineEnding;
    counts[kind] += 1;
    first ??= kind;
  }
  const kinds = (["\n", "\r\n", "\r"] as const).filter((k) => counts[k] > 0);
  let ending: LineEnding = first ?? "\n";
  for (const k of kinds) if (counts[k] > counts[ending]) ending = k;
  return { ending, mixed: kinds.length > 1, none: false };
}

/** Every line break of the text as `ending`. */
export function withLineEnding(text: string, ending: LineEnding): string {
  if (ending === "\n") return text.indexOf("\r") < 0 ? text : text.replace(/\r\n?/g, "\n");
  return text.replace(/\r\n|\r|\n/g, ending);
}

/** The short name people know an ending by. */
export function lineEndingName(ending: LineEnding): string {
  return ending === "\r\n" ? "CRLF" : ending === "\r" ? "CR" : "LF";
}
