// The document's outline as a nested list; every section starts open.

import { useState } from "react";
import type { OutlineNode } from "./usePdfDocument";

function OutlineItem({
  node,
  depth,
  onSelect,
}: {
  node: OutlineNode;
  depth: number;
  onSelect(dest: unknown): void;
}) {
  const [open, setOpen] = useState(true);
  const hasChildren = node.items.length > 0;
  return (
    <li>
      <div className="flex items-center" style={{ paddingLeft: depth * 12 + 4 }}>
        {hasChildren ? (
          <button
            type="button"
            className="w-4 shrink-0 text-xs text-muted"
            aria-label={open ? "Collapse outline section" : "Expand outline section"}
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {open ? "▾" : "▸"}
          </button>
        ) : (
          <span className="w-4 shrink-0" />
        )}
        <button
          type="button"
          className="min-w-0 flex-1 truncate rounded px-1 py-0.5 text-left text-sm hover:bg-panel-2 disabled:opacity-50"
          style={{ fontWeight: node.bold ? 700 : undefined, fontStyle: node.italic ? "italic" : undefined }}
          disabled={node.dest === null || node.dest === undefined}
          title={node.title || "Untitled"}
          onClick={() => onSelect(node.dest)}
        >
          {node.title || "Untitled"}
        </button>
      </div>
      {hasChildren && open && (
        <ul>
          {node.items.map((child, i) => (
            <OutlineItem key={i} node={child} depth={depth + 1} onSelect={onSelect} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function PdfOutline({ outline, onSelect }: { outline: OutlineNode[]; onSelect(dest: unknown): void }) {
  return (
    <nav
      aria-label="Outline"
      className="ql-pdf-outline h-full w-64 shrink-0 overflow-auto border-r border-line py-1"
    >
      <ul>
        {outline.map((node, i) => (
          <OutlineItem key={i} node={node} depth={0} onSelect={onSelect} />
        ))}
      </ul>
    </nav>
  );
}
