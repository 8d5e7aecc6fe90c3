// The counts under a text document: words, characters and reading time.

const NO_STATS = new Set(["pdf", "docx", "web", "image"]);
const WORDS_PER_MINUTE = 230;

export function documentStats(doc: { format: string }, text: string): string[] {
  if (NO_STATS.has(doc.format)) return [];
  const words = countWords(text);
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

// One pass over the characters: a text of megabytes is counted without an array of its words.
function countWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return words;
}
