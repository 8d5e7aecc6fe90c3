// The table of contents a "[toc]" paragraph stands for: the document's headings of depth 1 to 3 as
// links to their sections, nothing when there are none.

import { useContext } from "react";
import { scrollToAnchor } from "./MarkdownLink";
import { RenderContextValue } from "./renderContext";

export function TableOfContentsView() {
  const { sourceHeadings } = useContext(RenderContextValue);
  if (!sourceHeadings.length) return null;
  return (
    <nav className="ql-md-toc" data-ql-toc-marker="" aria-label="Table of contents">
      <div className="ql-md-toc-title">Table of contents</div>
      <ol>
        {sourceHeadings.map((h, i) => (
          <li key={i} style={{ marginLeft: `${(h.depth - 1) * 12}px` }}>
            <a
              href={`#${h.id}`}
              onClick={(e) => {
                e.preventDefault();
                scrollToAnchor(`#${h.id}`, e.currentTarget);
              }}
            >
              {h.text || `Line ${h.line}`}
            </a>
          </li>
        ))}
      </ol>
    </nav>
  );
}
