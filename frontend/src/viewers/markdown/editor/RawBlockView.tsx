// The on-screen form of a protected block: its source drawn by the block renderer, in a React root of
// its own, shown once it comes near the view (until then its source stands in for it, as text the
// find bar can reach). It takes no editing events; a double-click jumps to its source line, and a
// task checkbox rewrites its item's line in the block's source.

import { useMemo, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import type { Node as PMNode } from "prosemirror-model";
import type { EditorView, NodeView } from "prosemirror-view";
import { MarkdownBlockRenderer } from "../render/MarkdownBlockRenderer";
import type { RenderContext } from "../render/renderContext";
import { LONG_BLOCK } from "../parse";
import { PENDING } from "./backgroundParse";
import { whenNear } from "./nearView";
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
  /** The pointer was pressed inside the block at a position. */
  pressed(pos: number | undefined): void;
};

/** Marks a transaction that changes a protected block's source on purpose (a task toggled). */
export const SOURCE_EDIT = "ql-markdown-source-edit";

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
  /** The block's node now: one whose source did not change is not drawn again, only looked up. */
  current(): PMNode;
  onTaskToggle(offset: number, checked: boolean): void;
}) {
  const { host, node } = props;
  const refs = useSyncExternalStore(host.subscribe, host.references, () => NO_REFERENCES);
  const source: string = node.attrs.rawSource;
  const type: string = node.attrs.mdastType;
  const isToc = type === "toc";
  const usesRefs = source.includes("[");
  const headingIds = refs.rawHeadingIds.get(props.current());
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

/** About how many characters each stand-in piece of a long source holds. */
export const STANDIN_PIECE = 32 * 1024;

/** Where the piece of a long source that starts at `at` ends: after a line break, else at a hard cut. */
function pieceEnd(source: string, at: number): number {
  if (source.length - at <= STANDIN_PIECE) return source.length;
  const lineEnd = source.indexOf("\n", at + STANDIN_PIECE);
  if (lineEnd >= 0 && lineEnd < at + 2 * STANDIN_PIECE) return lineEnd + 1;
  // One very long line is cut anyway, never inside a surrogate pair.
  let end = at + STANDIN_PIECE;
  const c = source.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end++;
  return end;
}

function lineBreaks(text: string): number {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

function standinPiece(text: string, line: number): HTMLElement {
  const pre = document.createElement("pre");
  pre.className = "ql-md-raw-standin ql-md-source-piece";
  pre.textContent = text;
  const breaks = lineBreaks(text);
  pre.dataset.qlLine = String(line);
  pre.dataset.qlBreaks = String(breaks);
  // Its height until it is laid out, guessed from its lines; once laid out, its own.
  pre.style.setProperty("contain-intrinsic-size", `auto ${Math.ceil((breaks + 1) * 1.5)}em`);
  return pre;
}

/** Cuts `source` from `from` to `to` into pieces starting on `line`; answers the line after them. */
function appendPieces(out: HTMLElement[], source: string, from: number, to: number, line: number): number {
  for (let at = from; at < to;) {
    const end = Math.min(to, pieceEnd(source, at));
    const piece = standinPiece(source.slice(at, end), line);
    line += Number(piece.dataset.qlBreaks);
    out.push(piece);
    at = end;
  }
  return line;
}

/**
 * A long source as pieces (cut at line breaks where there are any), each laid out only once it is
 * near the view, so a long source costs little on screen and the find bar still reaches all of it.
 * Each piece names the line of the source it starts on, counted from 0.
 */
export function sourcePieces(source: string): HTMLElement[] {
  const pieces: HTMLElement[] = [];
  appendPieces(pieces, source, 0, source.length, 0);
  return pieces;
}

/**
 * Puts `source` in `container`'s pieces, keeping the pieces at its start and end that still hold
 * the same text: an edit in a long source lays out again only the pieces around it.
 */
export function updateSourcePieces(container: HTMLElement, source: string): void {
  const old = [...container.querySelectorAll<HTMLElement>(":scope > .ql-md-source-piece")];
  let head = 0;
  let at = 0;
  let line = 0;
  while (head < old.length) {
    const text = old[head].textContent ?? "";
    // A kept piece ends where cutting the new source would end it.
    if (!source.startsWith(text, at) || pieceEnd(source, at) !== at + text.length) break;
    at += text.length;
    line += Number(old[head].dataset.qlBreaks);
    head++;
  }
  let tail = old.length;
  let end = source.length;
  while (tail > head) {
    const text = old[tail - 1].textContent ?? "";
    const from = end - text.length;
    // A kept piece starts after a line break, as every piece but a hard cut does.
    if (from < at || source.slice(from, end) !== text) break;
    if (from > 0 && source[from - 1] !== "\n") break;
    end = from;
    tail--;
  }
  for (const piece of old.slice(head, tail)) piece.remove();
  const made: HTMLElement[] = [];
  line = appendPieces(made, source, at, end, line);
  const before = old[tail] ?? null;
  for (const piece of made) container.insertBefore(piece, before);
  for (const piece of old.slice(tail)) {
    piece.dataset.qlLine = String(line);
    line += Number(piece.dataset.qlBreaks);
  }
}

/** The line of a long block's source under a pointer event, counted from its first line. */
function lineInPieces(e: MouseEvent): number {
  const piece = (e.target as Element | null)?.closest?.<HTMLElement>(".ql-md-source-piece");
  if (!piece) return 0;
  let line = Number(piece.dataset.qlLine) || 0;
  const at = document.caretRangeFromPoint?.(e.clientX, e.clientY);
  if (at && piece.contains(at.startContainer) && at.startContainer.nodeType === Node.TEXT_NODE)
    line += lineBreaks((at.startContainer as Text).data.slice(0, at.startOffset));
  return line;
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
    this.stopWatching = () => {};
    if (node.attrs.mdastType === PENDING) {
      // The rest of a long document while it is read: its source stands in until it is in place as blocks.
      dom.classList.add("ql-md-pending");
      dom.setAttribute("aria-busy", "true");
      dom.append(...sourcePieces(node.attrs.rawSource));
      return;
    }
    dom.addEventListener("mousedown", () => this.host.pressed(this.getPos()));
    dom.addEventListener("dblclick", (e) => {
      const target = e.target as Element | null;
      if (target?.closest(IGNORED_TARGETS)) return;
      e.preventDefault();
      const pos = this.getPos();
      const first = pos === undefined ? this.node.attrs.sourceLine : this.host.lineOfBlockAt(pos);
      this.host.jumpToSource(first + (this.isLong() ? lineInPieces(e) : 0));
    });
    if (this.isLong()) {
      // Too long to lay out as one block: its source shows as plain text, in pieces, and is edited in
      // the source drawer.
      dom.classList.add("ql-md-long");
      dom.append(...sourcePieces(node.attrs.rawSource));
      return;
    }
    // Until it is drawn, the source stands in (for the find bar too).
    const pre = document.createElement("pre");
    pre.className = "ql-md-raw-standin";
    pre.textContent = node.attrs.rawSource;
    dom.append(pre);
    this.stopWatching = whenNear(
      dom,
      () => this.draw(),
      () => flushSync(() => this.draw()),
    );
  }

  private isLong(): boolean {
    return this.node.attrs.mdastType === LONG_BLOCK;
  }

  private current = () => this.node;

  private toggleTask = (offset: number, checked: boolean) => {
    const pos = this.getPos();
    if (pos === undefined) return;
    const next = toggleTaskSource(this.node.attrs.rawSource, offset, checked);
    if (next === null) return;
    this.view.dispatch(
      this.view.state.tr
        .setNodeMarkup(pos, null, { ...this.node.attrs, rawSource: next })
        .setMeta(SOURCE_EDIT, true),
    );
  };

  private draw() {
    if (!this.root) {
      this.dom.replaceChildren();
      this.root = createRoot(this.dom);
    }
    this.root.render(
      <RawBlockContent
        host={this.host}
        node={this.node}
        current={this.current}
        onTaskToggle={this.toggleTask}
      />,
    );
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    if (node.attrs.mdastType !== this.node.attrs.mdastType) return false;
    const sourceChanged = node.attrs.rawSource !== this.node.attrs.rawSource;
    this.node = node;
    this.dom.dataset.qlSourceLine = String(node.attrs.sourceLine);
    if (node.attrs.mdastType === PENDING || this.isLong()) {
      if (sourceChanged) updateSourcePieces(this.dom, node.attrs.rawSource);
      return true;
    }
    // A block whose source did not change (only its line moved) is not drawn again.
    if (sourceChanged) {
      if (this.root) this.draw();
      else (this.dom.firstChild as HTMLElement).textContent = node.attrs.rawSource;
    }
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
