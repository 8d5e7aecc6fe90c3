// One block of Markdown source drawn as what it means: its nodes as elements, semantic blocks by
// their kind, code highlighted, formulas typeset, diagrams drawn. A block that does not parse, and
// raw HTML, show as their source.

import { useContext, useMemo, type ReactNode } from "react";
import type { FootnoteDefinition, ListItem, Root, RootContent } from "mdast";
import { collectHeadings, plainSlug, slugHeadings } from "../headings";
import { RecentCache, headingTextOf, parseMarkdown, plainTextOf } from "../parse";
import { detectSemanticBlocks } from "../semantic";
import { CodeBlockView } from "./CodeBlockView";
import { MarkdownLink, RelativeImageView, scrollToAnchor } from "./MarkdownLink";
import { MathView } from "./MathView";
import { MermaidDiagram, mermaidSourceFor } from "./MermaidDiagram";
import { RenderContextValue, definitionLines, type Definition, type RenderContext } from "./renderContext";
import { SemanticBlockView } from "./SemanticViews";
import { TableOfContentsView } from "./TableOfContentsView";

/** A task item's checkbox was toggled: the item's start offset in the block source and its new state. */
export type TaskToggle = (itemOffset: number, checked: boolean) => void;

export type MarkdownBlockRendererProps = {
  source: string;
  mdastType?: string;
  renderContext?: RenderContext;
  onTaskToggle?: TaskToggle;
  /** The ids the document gives the block's headings, in order (made over the whole document). */
  headingIds?: readonly string[];
};

// Types whose source holds no link or footnote reference to resolve.
const LITERAL_TYPES = new Set(["code", "math", "html", "yaml", "thematicBreak"]);

const blockTrees = new RecentCache<Root>(512);
const definitionText = new WeakMap<RenderContext, string>();

/** The rendered reading of a block, with the document's definitions known to it. */
export function parseBlock(source: string, mdastType: string | undefined, ctx: RenderContext): Root {
  let defs = "";
  if (!LITERAL_TYPES.has(mdastType ?? "") && source.includes("[")) {
    defs = definitionText.get(ctx) ?? definitionLines(ctx);
    definitionText.set(ctx, defs);
  }
  const key = defs ? `${defs}\u0000${source}` : source;
  const hit = blockTrees.get(key);
  if (hit) return hit;
  const full = defs ? parseMarkdown(`${source}\n\n${defs}\n`) : parseMarkdown(source);
  // The definitions added for the parse end past the block's own source.
  const tree: Root = defs
    ? { ...full, children: full.children.filter((n) => (n.position?.start.offset ?? 0) < source.length) }
    : full;
  blockTrees.set(key, tree);
  return tree;
}

type Env = {
  ctx: RenderContext;
  definitions: ReadonlyMap<string, Definition>;
  footnotes: ReadonlyMap<string, number>;
  headingIds: ReadonlyMap<RootContent, string>;
  onTaskToggle?: TaskToggle;
};

function localDefinitions(tree: Root, ctx: RenderContext): Map<string, Definition> {
  const map = new Map(ctx.definitions ?? []);
  const visit = (nodes: RootContent[]) => {
    for (const n of nodes) {
      if (n.type === "definition" && !map.has(n.identifier))
        map.set(n.identifier, { url: n.url, title: n.title ?? null });
      if ("children" in n) visit(n.children as RootContent[]);
    }
  };
  visit(tree.children);
  return map;
}

function localFootnotes(tree: Root, ctx: RenderContext): Map<string, number> {
  const map = new Map(ctx.footnoteNumbers ?? []);
  let next = map.size + 1;
  const visit = (nodes: RootContent[]) => {
    for (const n of nodes) {
      if (n.type === "footnoteDefinition" && !map.has((n as FootnoteDefinition).identifier))
        map.set((n as FootnoteDefinition).identifier, next++);
      if ("children" in n) visit(n.children as RootContent[]);
    }
  };
  visit(tree.children);
  return map;
}

/** Heading ids: the document's own where it gives them, else slugs made over the block. */
function blockHeadingIds(tree: Root, given: readonly string[] | undefined): Map<RootContent, string> {
  const found: RootContent[] = [];
  const visit = (nodes: RootContent[]) => {
    for (const n of nodes) {
      if (n.type === "heading") found.push(n);
      else if ("children" in n) visit(n.children as RootContent[]);
    }
  };
  visit(tree.children);
  const local = slugHeadings(collectHeadings(tree.children));
  const ids = new Map<RootContent, string>();
  found.forEach((h, i) => ids.set(h, given?.[i] ?? local[i]?.id ?? plainSlug(headingTextOf(h))));
  return ids;
}

const HEADING_STYLE: Record<number, { fontSize: string; lineHeight: number }> = {
  1: { fontSize: "1.5em", lineHeight: 1.2 },
  2: { fontSize: "1.25em", lineHeight: 1.2 },
  3: { fontSize: "1.125em", lineHeight: 1.3 },
  4: { fontSize: "1em", lineHeight: 1.3 },
  5: { fontSize: "0.95em", lineHeight: 1.3 },
  6: { fontSize: "0.95em", lineHeight: 1.3 },
};

function renderNodes(nodes: readonly RootContent[], env: Env, keyPrefix: string): ReactNode[] {
  return nodes.map((n, i) => renderNode(n, env, `${keyPrefix}.${i}`));
}

function renderChildren(node: RootContent, env: Env, key: string): ReactNode[] {
  return "children" in node ? renderNodes(node.children as RootContent[], env, key) : [];
}

function renderListItem(item: ListItem, env: Env, key: string, task: boolean): ReactNode {
  // A tight item's paragraphs are drawn without paragraph spacing.
  const children = item.spread
    ? renderChildren(item, env, key)
    : item.children.map((c, i) =>
        c.type === "paragraph" ? (
          <span key={`${key}.${i}`}>{renderChildren(c, env, `${key}.${i}`)}</span>
        ) : (
          renderNode(c, env, `${key}.${i}`)
        ),
      );
  if (!task || item.checked == null) return <li key={key}>{children}</li>;
  const offset = item.position?.start.offset;
  const toggle = env.onTaskToggle;
  return (
    <li key={key} className="ql-md-task-item" data-ql-task={item.checked ? "done" : "open"}>
      <input
        type="checkbox"
        checked={item.checked}
        disabled={!toggle || offset === undefined}
        aria-label={item.checked ? "Completed task" : "Incomplete task"}
        onChange={() => toggle && offset !== undefined && toggle(offset, !item.checked)}
      />{" "}
      {children}
    </li>
  );
}

function renderNode(node: RootContent, env: Env, key: string): ReactNode {
  switch (node.type) {
    case "heading": {
      const Tag = `h${Math.min(6, Math.max(1, node.depth))}` as "h1";
      const id = env.headingIds.get(node);
      return (
        <Tag
          key={key}
          id={id}
          className="ql-md-heading"
          style={HEADING_STYLE[node.depth] ?? HEADING_STYLE[6]}
        >
          {renderChildren(node, env, key)}
          {id && (
            <a
              className="ql-md-heading-anchor"
              href={`#${id}`}
              aria-label="Link to this section"
              title="Link to this section"
              onClick={(e) => {
                e.preventDefault();
                e.currentTarget.parentElement?.scrollIntoView({ block: "start" });
              }}
            />
          )}
        </Tag>
      );
    }
    case "paragraph":
      if (plainTextOf(node).trim().toLowerCase() === "[toc]") return <TableOfContentsView key={key} />;
      return <p key={key}>{renderChildren(node, env, key)}</p>;
    case "text":
      return node.value;
    case "strong":
      return <strong key={key}>{renderChildren(node, env, key)}</strong>;
    case "emphasis":
      return <em key={key}>{renderChildren(node, env, key)}</em>;
    case "delete":
      return <del key={key}>{renderChildren(node, env, key)}</del>;
    case "inlineCode":
      return <code key={key}>{node.value}</code>;
    case "break":
      return <br key={key} />;
    case "thematicBreak":
      return <hr key={key} />;
    case "blockquote":
      return <blockquote key={key}>{renderChildren(node, env, key)}</blockquote>;
    case "link":
      return (
        <MarkdownLink key={key} url={node.url} title={node.title}>
          {renderChildren(node, env, key)}
        </MarkdownLink>
      );
    case "linkReference": {
      const def = env.definitions.get(node.identifier);
      if (!def) return <span key={key}>{renderChildren(node, env, key)}</span>;
      return (
        <MarkdownLink key={key} url={def.url} title={def.title}>
          {renderChildren(node, env, key)}
        </MarkdownLink>
      );
    }
    case "image":
      return <RelativeImageView key={key} node={node} />;
    case "imageReference": {
      const def = env.definitions.get(node.identifier);
      return def ? (
        <RelativeImageView key={key} node={{ url: def.url, alt: node.alt, title: def.title }} />
      ) : (
        node.alt
      );
    }
    case "footnoteReference": {
      const n = env.footnotes.get(node.identifier);
      return (
        <sup key={key} id={`fnref-${node.identifier}`} className="ql-md-footnote-ref">
          <a
            href={`#fn-${node.identifier}`}
            onClick={(e) => {
              e.preventDefault();
              scrollToAnchor(`#fn-${node.identifier}`, e.currentTarget);
            }}
          >
            [{n ?? "?"}]
          </a>
        </sup>
      );
    }
    case "list": {
      const task = node.children.some((item) => item.checked != null);
      const items = node.children.map((item, i) => renderListItem(item, env, `${key}.${i}`, task));
      if (task)
        return (
          <ul key={key} className="ql-md-task-list">
            {items}
          </ul>
        );
      if (node.ordered)
        return (
          <ol key={key} start={node.start != null && node.start !== 1 ? node.start : undefined}>
            {items}
          </ol>
        );
      return <ul key={key}>{items}</ul>;
    }
    case "code": {
      const diagram = mermaidSourceFor(node.lang, node.value);
      return diagram !== null ? (
        <MermaidDiagram key={key} code={diagram} />
      ) : (
        <CodeBlockView key={key} code={node.value} lang={node.lang} />
      );
    }
    case "table": {
      const [head, ...body] = node.children;
      const align = (c: number) => node.align?.[c] ?? "left";
      return (
        <div key={key} className="ql-md-table-wrap">
          <table>
            {head && (
              <thead>
                <tr>
                  {head.children.map((cell, c) => (
                    <th key={c} style={{ textAlign: align(c) }}>
                      {renderChildren(cell, env, `${key}.h${c}`)}
                    </th>
                  ))}
                </tr>
              </thead>
            )}
            <tbody>
              {body.map((row, r) => (
                <tr key={r}>
                  {row.children.map((cell, c) => (
                    <td key={c} style={{ textAlign: align(c) }}>
                      {renderChildren(cell, env, `${key}.${r}.${c}`)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "html":
      return <HtmlAnchors key={key} html={node.value} />;
    case "footnoteDefinition": {
      const n = env.footnotes.get(node.identifier);
      return (
        <div
          key={key}
          id={`fn-${node.identifier}`}
          className="ql-md-footnote"
          data-ql-footnote={node.identifier}
        >
          <span className="ql-md-footnote-number">{n ?? "?"}.</span>
          <div className="ql-md-footnote-body">{renderChildren(node, env, key)}</div>
          <a
            className="ql-md-footnote-back"
            href={`#fnref-${node.identifier}`}
            aria-label="Back to the reference"
            title="Back to the reference"
            onClick={(e) => {
              e.preventDefault();
              scrollToAnchor(`#fnref-${node.identifier}`, e.currentTarget);
            }}
          >
            ↩
          </a>
        </div>
      );
    }
    case "math":
      return <MathView key={key} value={node.value} display />;
    case "inlineMath":
      return <MathView key={key} value={node.value} display={false} />;
    default:
      return null;
  }
}

const ANCHOR = /<a\s[^>]*?\b(?:name|id)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/gi;

/** The names that anchor elements in raw HTML give to their place (`<a name="usage"></a>`). */
export function htmlAnchorNames(html: string): string[] {
  return [...html.matchAll(ANCHOR)].map((m) => m[1] ?? m[2] ?? m[3]).filter((n) => n !== "");
}

/**
 * Raw HTML is not carried over, but the places its anchors name stay targets of the document's
 * in-page links.
 */
function HtmlAnchors({ html }: { html: string }) {
  const names = htmlAnchorNames(html);
  if (!names.length) return null;
  return (
    <>
      {names.map((name, i) => (
        <span key={i} id={name} className="ql-md-html-anchor" data-ql-anchor={name} />
      ))}
    </>
  );
}

function RawSource({ source, type }: { source: string; type: string }) {
  return (
    <>
      {type === "html" && <HtmlAnchors html={source} />}
      <pre className="ql-md-raw-source" data-ql-raw-block={type}>
        {source}
      </pre>
    </>
  );
}

export function MarkdownBlockRenderer(props: MarkdownBlockRendererProps) {
  const outer = useContext(RenderContextValue);
  const ctx = props.renderContext ?? outer;
  const { source, mdastType, onTaskToggle, headingIds } = props;
  const content = useMemo(() => {
    if (mdastType === "html") return <RawSource source={source} type="html" />;
    let tree: Root;
    try {
      tree = parseBlock(source, mdastType, ctx);
    } catch {
      return <RawSource source={source} type={mdastType ?? "unknown"} />;
    }
    const env: Env = {
      ctx,
      definitions: localDefinitions(tree, ctx),
      footnotes: localFootnotes(tree, ctx),
      headingIds: blockHeadingIds(tree, headingIds),
      onTaskToggle,
    };
    const renderGroup = (nodes: RootContent[], prefix: string) => renderNodes(nodes, env, prefix);
    return detectSemanticBlocks(tree.children).map((group, g) =>
      group.kind === "plain" ? (
        renderNodes(group.nodes, env, `g${g}`)
      ) : (
        <SemanticBlockView key={`g${g}`} hit={group.hit} renderNodes={renderGroup} />
      ),
    );
  }, [source, mdastType, ctx, onTaskToggle, headingIds]);
  return (
    <RenderContextValue.Provider value={ctx}>
      <div className="ql-pm-protected-markdown">{content}</div>
    </RenderContextValue.Provider>
  );
}
