// The counts under a text document: words, characters and reading time.

const NO_STATS = new Set(["pdf", "docx", "web", "image"]);
const WORDS_PER_MINUTE = 230;

export function documentStats(doc: { format: string }, text: string): string[] {
  if (NO_STATS.has(doc.format)) return [];
  return statsOf(text, countWords(text, 0, text.length, false).words);
}

function statsOf(text: string, words: number): string[] {
  const minutes = words === 0 ? 0 : Math.max(1, Math.round(words / WORDS_PER_MINUTE));
  const n = (v: number) => v.toLocaleString();
  return [`${n(words)} words`, `${n(text.length)} chars`, `~${n(minutes)} min read`];
}

/** The white space of `\s` and `trim`: a word is a run of anything else. */
function isSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// One pass over the characters: a text of megabytes is counted without an array of its words. A
// count can go on where another stopped: `inWord` says whether the character before `from` was in one.
function countWords(
  text: string,
  from: number,
  to: number,
  inWord: boolean,
): { words: number; inWord: boolean } {
  let words = 0;
  for (let i = from; i < to; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return { words, inWord };
}

/** Characters counted in one go before the count gives way to whatever else the page has to do. */
export const STATS_SLICE_CHARS = 1 << 20;

export type Yield = (next: () => void) => () => void;

const nextTask: Yield = (next) => {
  const t = setTimeout(next, 0);
  return () => clearTimeout(t);
};

/**
 * The same counts as `documentStats`, made a slice at a time with the page free between slices, so a
 * key typed while a long text is counted is not held until the end. Answers the function that stops
 * the count (`done` is then never called).
 */
export function documentStatsInSlices(
  doc: { format: string },
  text: string,
  done: (stats: string[]) => void,
  giveWay: Yield = nextTask,
  slice = STATS_SLICE_CHARS,
): () => void {
  if (NO_STATS.has(doc.format)) {
    done([]);
    return () => {};
  }
  let at = 0;
  let words = 0;
  let inWord = false;
  let stop = () => {};
  let stopped = false;
  const step = () => {
    const end = Math.min(text.length, at + slice);
    const part = countWords(text, at, end, inWord);
    words += part.words;
    inWord = part.inWord;
    at = end;
    if (at < text.length) stop = giveWay(step);
    else if (!stopped) done(statsOf(text, words));
  };
  step();
  return () => {
    stopped = true;
    stop();
  };
}
