// The on-screen form of a protected block: its source drawn by the block renderer, in a React root of
// its own, shown once it comes near the view (until then its source stands in for it, as text the
// find bar can reach). It takes no editing events; a double-click jumps to its source line, and a
// task checkbox rewrites its item's line in the block's source.

import { useMemo, useSyncExternalStore } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import type { Node as PMNode } from "prosemirror-model";
import type { EditorView, NodeView } from "prosemirror-view";
import { MarkdownBlockRenderer } from "../render/MarkdownBlockRenderer";
import type { RenderContext } from "../render/renderContext";
import { PENDING } from "./backgroundParse";
import { NO_REFERENCES, type DocumentReferences } from "./documentContext";

/** The editor's side of every raw block view: the document's references, and what the views call. */
export type RawBlockHost = {
  references(): DocumentReferences;
  subscribe(listener: () => void): () => void;
  documentPath: () => string | null;
  openPath(path: string): void;
  jumpToSource(line: number): void;
  /** The current first source line of the block at a position. */
  lineOfBlockAt(pos: number): number;
};

const IGNORED_TARGETS = "a,button,input,select,textarea,[role='button']";

/** The line of a task item's source rewritten to the new state, or null when the line holds no task. */
export function toggleTaskSource(source: string, itemOffset: number, checked: boolean): string | null {
  const lineEnd = source.indexOf("\n", itemOffset);
  const end = lineEnd < 0 ? source.length : lineEnd;
  const line = source.slice(itemOffset, end);
  const m = /^([ \t]*(?:[-+*]|\d+[.)])[ \t]+\[)([ xX])(\])/.exec(line);
  if (!m) return null;
  const next = line.slice(0, m[1].length) + (checked ? "x" : " ") + line.slice(m[1].length + 1);
  if (next === line) return null;
  return source.slice(0, itemOffset) + next + source.slice(end);
}

function RawBlockContent(props: {
  host: RawBlockHost;
  node: PMNode;
  onTaskToggle(offset: number, checked: boolean): void;
}) {
  const { host, node } = props;
  const refs = useSyncExternalStore(host.subscribe, host.references, () => NO_REFERENCES);
  const source: string = node.attrs.rawSource;
  const type: string = node.attrs.mdastType;
  const isToc = type === "toc";
  const usesRefs = source.includes("[");
  const headingIds = refs.rawHeadingIds.get(node);
  const toc = isToc ? refs.tocHeadings : NO_REFERENCES.tocHeadings;
  const definitions = usesRefs ? refs.definitions : undefined;
  const footnotes = usesRefs ? refs.footnoteNumbers : undefined;
  const ctx = useMemo<RenderContext>(
    () => ({
      documentPath: host.documentPath(),
      onOpenPath: (p) => host.openPath(p),
      onSourceJump: (line) => host.jumpToSource(line),
      sourceHeadings: toc,
      definitions,
      footnoteNumbers: footnotes,
    }),
    [host, toc, definitions, footnotes],
  );
  return (
    <MarkdownBlockRenderer
      source={source}
      mdastType={type}
      renderContext={ctx}
      onTaskToggle={props.onTaskToggle}
      headingIds={headingIds}
    />
  );
}

function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0 && i < text.length - 1; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

/** About how many characters of a pending rest each of its stand-in pieces holds. */
export const STANDIN_PIECE = 32 * 1024;

/**
 * A pending rest's source as pieces cut at line breaks, each laid out only once it is near the view,
 * so a long rest costs little until it is read and the find bar still reaches all of it.
 */
export function pendingStandin(source: string): HTMLElement[] {
  const pieces: HTMLElement[] = [];
  for (let at = 0; at < source.length;) {
    const lineEnd = source.indexOf("\n", at + STANDIN_PIECE);
    const end = lineEnd < 0 ? source.length : lineEnd + 1;
    const pre = document.createElement("pre");
    pre.className = "ql-md-raw-standin ql-md-pending-piece";
    const text = source.slice(at, end);
    pre.textContent = text;
    // Its height until it is laid out, guessed from its lines; once laid out, its own.
    pre.style.setProperty("contain-intrinsic-size", `auto ${Math.ceil(lineCount(text) * 1.5)}em`);
    pieces.push(pre);
    at = end;
  }
  return pieces;
}

type Observed = { el: Element; show(): void };
let observer: IntersectionObserver | null = null;
const watched = new Map<Element, Observed>();

/** Runs `show` once the element comes within a screen or so of the view. */
function whenNear(el: Element, show: () => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    show();
    return () => {};
  }
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const w = watched.get(e.target);
        if (!w) continue;
        watched.delete(e.target);
        observer!.unobserve(e.target);
        w.show();
      }
    },
    { rootMargin: "1200px 0px" },
  );
  watched.set(el, { el, show });
  observer.observe(el);
  return () => {
    watched.delete(el);
    observer?.unobserve(el);
  };
}

export class RawBlockView implements NodeView {
  dom: HTMLElement;
  private root: ReactRoot | null = null;
  private stopWatching: () => void;
  private node: PMNode;

  constructor(
    node: PMNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
    private readonly host: RawBlockHost,
  ) {
    this.node = node;
    const dom = document.createElement("div");
    dom.className = "ql-pm-protected-block";
    dom.contentEditable = "false";
    dom.title = "Double-click to edit this block in source";
    dom.dataset.qlProtectedBlock = node.attrs.mdastType;
    dom.dataset.qlSourceLine = String(node.attrs.sourceLine);
    this.dom = dom;
    if (node.attrs.mdastType === PENDING) {
      // The rest of a long document while it is read: its source stands in until it is in place as blocks.
      dom.classList.add("ql-md-pending");
      dom.setAttribute("aria-busy", "true");
      dom.append(...pendingStandin(node.attrs.rawSource));
      this.stopWatching = () => {};
      return;
    }
    // Until it is drawn, the source stands in (for the find bar too).
    const pre = document.createElement("pre");
    pre.className = "ql-md-raw-standin";
    pre.textContent = node.attrs.rawSource;
    dom.append(pre);
    dom.addEventListener("dblclick", (e) => {
      const target = e.target as Element | null;
      if (target?.closest(IGNORED_TARGETS)) return;
      e.preventDefault();
      const pos = this.getPos();
      this.host.jumpToSource(pos === undefined ? this.node.attrs.sourceLine : this.host.lineOfBlockAt(pos));
    });
    this.stopWatching = whenNear(dom, () => this.draw());
  }

  private toggleTask = (offset: number, checked: boolean) => {
    const pos = this.getPos();
    if (pos === undefined) return;
    const next = toggleTaskSource(this.node.attrs.rawSource, offset, checked);
    if (next === null) return;
    this.view.dispatch(this.view.state.tr.setNodeMarkup(pos, null, { ...this.node.attrs, rawSource: next }));
  };

  private draw() {
    if (!this.root) {
      this.dom.replaceChildren();
      this.root = createRoot(this.dom);
    }
    this.root.render(<RawBlockContent host={this.host} node={this.node} onTaskToggle={this.toggleTask} />);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    if (node.attrs.mdastType !== this.node.attrs.mdastType) return false;
    const sourceChanged = node.attrs.rawSource !== this.node.attrs.rawSource;
    this.node = node;
    if (node.attrs.mdastType === PENDING) {
      if (sourceChanged) this.dom.replaceChildren(...pendingStandin(node.attrs.rawSource));
      return true;
    }
    this.dom.dataset.qlSourceLine = String(node.attrs.sourceLine);
    // A block whose source did not change is not drawn again.
    if (sourceChanged) {
      if (this.root) this.draw();
      else (this.dom.firstChild as HTMLElement).textContent = node.attrs.rawSource;
    } else if (this.root) this.draw();
    return true;
  }

  stopEvent(): boolean {
    return true;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy() {
    this.stopWatching();
    const root = this.root;
    this.root = null;
    // A root cannot be unmounted while React may be rendering; the editor can be torn down from an effect.
    if (root) queueMicrotask(() => root.unmount());
  }
}
