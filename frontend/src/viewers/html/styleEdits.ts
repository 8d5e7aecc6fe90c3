// Edits that touch only a page's style elements are applied to the running page as live CSS instead of
// rebuilding it, so the page's script state survives restyling.

const STYLE = /(<style\b[^>]*>)([\s\S]*?)(<\/style\s*>)/gi;

/** The text of every style element of the source, joined by line breaks. */
export function styleTexts(source: string): string {
  return [...source.matchAll(STYLE)].map((m) => m[2]).join("\n");
}

/** Whether two sources differ only inside their style elements. */
export function differsOnlyInStyles(a: string, b: string): boolean {
  const strip = (s: string) => s.replace(STYLE, "$1$3");
  return a !== b && strip(a) === strip(b);
}
