// The counts under a text document: words, characters and reading time.

const NO_STATS = new Set(["pdf", "docx", "web", "image"]);
const WORDS_PER_MINUTE = 230;

export function documentStats(doc: { format: string }, text: string): string[] {
  if (NO_STATS.has(doc.format)) return [];
  const trimmed = text.trim();
  const words = trimmed === "" ? 0 : trimmed.split(/\s+/u).length;
  const minutes = words === 0 ? 0 : Math.max(1, Math.round(words / WORDS_PER_MINUTE));
  const n = (v: number) => v.toLocaleString();
  return [`${n(words)} words`, `${n(text.length)} chars`, `~${n(minutes)} min read`];
}
