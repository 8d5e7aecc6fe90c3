// User-perceived characters. Shortening a title or a name by code points can cut an emoji sequence
// or a letter from its accents; cutting between graphemes never does.

let segmenter: Intl.Segmenter | null | undefined;

function getSegmenter(): Intl.Segmenter | null {
  if (segmenter === undefined)
    segmenter =
      typeof Intl !== "undefined" && "Segmenter" in Intl
        ? new Intl.Segmenter(undefined, { granularity: "grapheme" })
        : null;
  return segmenter;
}

/** The text split into graphemes (code points where the platform cannot segment). */
export function graphemes(text: string): string[] {
  const s = getSegmenter();
  if (!s) return Array.from(text);
  return Array.from(s.segment(text), (part) => part.segment);
}

/** The first `limit` graphemes of the text, and whether anything was cut. */
export function takeGraphemes(text: string, limit: number): { text: string; cut: boolean } {
  const parts = graphemes(text);
  if (parts.length <= limit) return { text, cut: false };
  return { text: parts.slice(0, Math.max(0, limit)).join(""), cut: true };
}
