// Heading ids in the manner of the common code hosts: lower case, punctuation removed, blanks to
// "-", a repeated slug numbered from 1. The ids are made over the whole document, so a table of
// contents and links between sections reach the heading they name wherever it is drawn.

import GithubSlugger, { slug } from "github-slugger";
import type { Heading, RootContent } from "mdast";
import { headingTextOf, parseMarkdownSource } from "./parse";

export type SourceHeading = { depth: number; text: string; id: string; line: number };

export { slug as plainSlug };

/** The slugs of headings given in document order. */
export function slugHeadings(
  headings: readonly { depth: number; text: string; line: number }[],
): SourceHeading[] {
  const slugger = new GithubSlugger();
  return headings.map((h) => ({ ...h, id: slugger.slug(h.text) }));
}

/** Every heading of the nodes (in block quotes and lists too), in document order, with its source line. */
export function collectHeadings(
  nodes: readonly RootContent[],
  lineOffset = 0,
): { depth: number; text: string; line: number }[] {
  const out: { depth: number; text: string; line: number }[] = [];
  const visit = (list: readonly RootContent[]) => {
    for (const n of list) {
      if (n.type === "heading")
        out.push({
          depth: (n as Heading).depth,
          text: headingTextOf(n),
          line: (n.position?.start.line ?? 1) + lineOffset,
        });
      else if ("children" in n && n.type !== "paragraph" && n.type !== "table")
        visit(n.children as RootContent[]);
    }
  };
  visit(nodes);
  return out;
}

/** The document's headings with their ids; a text that does not parse has none. */
export function documentHeadings(text: string): SourceHeading[] {
  try {
    return slugHeadings(collectHeadings(parseMarkdownSource(text).children));
  } catch {
    return [];
  }
}
