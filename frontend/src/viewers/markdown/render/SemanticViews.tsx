// The drawings of semantic blocks: front matter as a definition list, callouts, step lists,
// comparisons, questions with foldable answers, and tables that sort by a column.

import { useMemo, useState, type ReactNode } from "react";
import type { RootContent } from "mdast";
import { parseMarkdown } from "../parse";
import { numericValue, type SemanticBlock, type SemanticData } from "../semantic";

export type RenderNodes = (nodes: RootContent[], keyPrefix: string) => ReactNode;

function FrontmatterView({
  data,
  renderNodes,
}: {
  data: SemanticData["frontmatter"];
  renderNodes: RenderNodes;
}) {
  return (
    <dl className="ql-md-frontmatter" data-ql-semantic="frontmatter">
      {data.fields.map((f, i) => {
        let value: ReactNode = f.value;
        try {
          const tree = parseMarkdown(f.value);
          if (tree.children.length === 1 && tree.children[0].type === "paragraph")
            value = renderNodes(tree.children[0].children as RootContent[], `fm${i}`);
        } catch {
          // Shown as written.
        }
        return (
          <div key={i} className="ql-md-frontmatter-row">
            <dt>{f.key}</dt>
            <dd>{value}</dd>
          </div>
        );
      })}
    </dl>
  );
}

function CalloutView({ data, renderNodes }: { data: SemanticData["callout"]; renderNodes: RenderNodes }) {
  return (
    <div className="ql-md-callout" data-ql-callout={data.type} data-ql-semantic="callout" role="note">
      <div className="ql-md-callout-title">{data.title ?? data.type}</div>
      <div className="ql-md-callout-body">{renderNodes(data.body, "co")}</div>
    </div>
  );
}

function StepperView({ data }: { data: SemanticData["stepper"] }) {
  return (
    <div className="ql-md-stepper" data-ql-semantic="stepper">
      {data.title !== null && <div className="ql-md-stepper-title">{data.title}</div>}
      <ol>
        {data.steps.map((s, i) => (
          <li key={i}>
            <span className="ql-md-step-badge" aria-hidden="true">
              {i + 1}
            </span>
            <span>{s}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}

function ComparisonView({ data }: { data: SemanticData["comparison"] }) {
  const side = (s: { title: string; items: string[] }, which: "left" | "right") => (
    <div className={`ql-md-compare-side ql-md-compare-${which}`}>
      <div className="ql-md-compare-title">{s.title}</div>
      <ul>
        {s.items.map((item, i) => (
          <li key={i}>{item}</li>
        ))}
      </ul>
    </div>
  );
  return (
    <div className="ql-md-compare" data-ql-semantic="comparison" data-ql-tone={data.tone}>
      {side(data.left, "left")}
      {side(data.right, "right")}
    </div>
  );
}

function FaqView({ data, renderNodes }: { data: SemanticData["faq"]; renderNodes: RenderNodes }) {
  const [open, setOpen] = useState<ReadonlySet<number>>(() => new Set());
  return (
    <div className="ql-md-faq" data-ql-semantic="faq">
      {data.items.map((item, i) => {
        const isOpen = open.has(i);
        return (
          <div key={i} className="ql-md-faq-item">
            <button
              type="button"
              className="ql-md-faq-question"
              aria-expanded={isOpen}
              aria-label={isOpen ? "Collapse answer" : "Expand answer"}
              title={isOpen ? "Collapse answer" : "Expand answer"}
              onClick={() =>
                setOpen((prev) => {
                  const next = new Set(prev);
                  if (next.has(i)) next.delete(i);
                  else next.add(i);
                  return next;
                })
              }
            >
              <span aria-hidden="true">{isOpen ? "−" : "+"}</span> {item.question}
            </button>
            {isOpen && <div className="ql-md-faq-answer">{renderNodes(item.answer, `faq${i}`)}</div>}
          </div>
        );
      })}
    </div>
  );
}

export type SortState = { column: number; dir: "asc" | "desc" } | null;

/** The next sort after a click on a column's header. */
export function nextSort(prev: SortState, column: number): SortState {
  if (prev && prev.column === column) return { column, dir: prev.dir === "asc" ? "desc" : "asc" };
  return { column, dir: "asc" };
}

/** The row indices in display order for a sort. */
export function sortedRowOrder(data: SemanticData["richTable"], sort: SortState): number[] {
  const order = data.rows.map((_, i) => i);
  if (!sort) return order;
  const { column, dir } = sort;
  const numeric = data.numericColumns[column];
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  order.sort((a, b) => {
    const x = data.rows[a][column] ?? "";
    const y = data.rows[b][column] ?? "";
    const c = numeric ? (numericValue(x) ?? 0) - (numericValue(y) ?? 0) : collator.compare(x, y);
    return (dir === "asc" ? c : -c) || a - b;
  });
  return order;
}

const BAR_MAX_PX = 60;

function RichTableView({ data, renderNodes }: { data: SemanticData["richTable"]; renderNodes: RenderNodes }) {
  const [sort, setSort] = useState<SortState>(null);
  const order = useMemo(() => sortedRowOrder(data, sort), [data, sort]);
  const largest = useMemo(
    () =>
      data.numericColumns.map((numeric, c) =>
        numeric ? Math.max(...data.rows.map((r) => numericValue(r[c] ?? "") ?? 0)) : 0,
      ),
    [data],
  );
  const columns = data.headers.length;
  const align = (c: number) => data.align[c] ?? "left";
  return (
    <div className="ql-md-table-wrap" data-ql-semantic="richTable">
      <table className="ql-md-rich-table">
        <thead>
          <tr>
            {data.headers.map((h, c) => {
              const sorted = sort?.column === c ? sort.dir : null;
              const activate = () => setSort((prev) => nextSort(prev, c));
              return (
                <th
                  key={c}
                  style={{ textAlign: align(c) }}
                  title={`Sort by ${h}`}
                  tabIndex={0}
                  aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : "none"}
                  onClick={activate}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" || e.key === " ") {
                      e.preventDefault();
                      activate();
                    }
                  }}
                >
                  {data.headerCells?.[c] ? renderNodes(data.headerCells[c], `th${c}`) : h}
                  {sorted === "asc" ? " ▲" : sorted === "desc" ? " ▼" : ""}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {order.map((r) => (
            <tr key={r}>
              {Array.from({ length: Math.max(columns, data.rows[r].length) }, (_, c) => {
                const cell = data.rows[r][c] ?? "";
                const value = data.numericColumns[c] ? numericValue(cell) : null;
                const max = largest[c];
                return (
                  <td key={c} style={{ textAlign: align(c) }}>
                    {data.rowCells?.[r]?.[c] ? renderNodes(data.rowCells[r][c], `td${r}.${c}`) : cell}
                    {value !== null && max > 0 && (
                      <span
                        className="ql-md-table-bar"
                        aria-hidden="true"
                        style={{ width: `${Math.max(2, (value / max) * BAR_MAX_PX)}px` }}
                      />
                    )}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function SemanticBlockView({ hit, renderNodes }: { hit: SemanticBlock; renderNodes: RenderNodes }) {
  switch (hit.kind) {
    case "frontmatter":
      return <FrontmatterView data={hit.data} renderNodes={renderNodes} />;
    case "callout":
      return <CalloutView data={hit.data} renderNodes={renderNodes} />;
    case "stepper":
      return <StepperView data={hit.data} />;
    case "comparison":
      return <ComparisonView data={hit.data} />;
    case "faq":
      return <FaqView data={hit.data} renderNodes={renderNodes} />;
    case "richTable":
      return <RichTableView data={hit.data} renderNodes={renderNodes} />;
  }
}
