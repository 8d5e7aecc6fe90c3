// The document model of the hybrid editor. Paragraphs, headings, block quotes and simple lists are
// rich text; every other block is a protected raw block that keeps its exact source. Each top-level
// block remembers the source text before it (`prefix`) and its own source (`rawSource`), so a block
// the user did not touch is written back byte for byte.

import { Schema, type DOMOutputSpec } from "prosemirror-model";
import { shortcutLabel } from "../../../chrome/platform";
import { linkKind, safeHref } from "../links";

const blockAttrs = {
  prefix: { default: "" },
  rawSource: { default: "" },
  rawText: { default: "" },
  // The emphasis and strong markers the block was written with ("*" or "_"), kept when it is rewritten.
  markers: { default: "" },
};

export const schema = new Schema({
  nodes: {
    doc: {
      // A long document's blocks are held in groups (see blocks.ts); a short one's are its children.
      content: "(block | block_group)+",
      attrs: { trailing: { default: "" }, eol: { default: "\n" } },
    },
    block_group: {
      content: "block+",
      parseDOM: [{ tag: "div.ql-md-group", priority: 60 }],
      toDOM: (): DOMOutputSpec => ["div", { class: "ql-md-group" }, 0],
    },
    paragraph: {
      group: "block",
      content: "inline*",
      // Line breaks and runs of blanks in the text are the source's own: reading typed text back from
      // the page must not fold them into single blanks.
      whitespace: "pre",
      attrs: blockAttrs,
      parseDOM: [{ tag: "p" }],
      toDOM: (): DOMOutputSpec => ["p", 0],
    },
    heading: {
      group: "block",
      content: "inline*",
      whitespace: "pre",
      defining: true,
      attrs: { ...blockAttrs, level: { default: 1 } },
      parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({ tag: `h${level}`, attrs: { level } })),
      toDOM: (node): DOMOutputSpec => [`h${node.attrs.level}`, 0],
    },
    blockquote: {
      group: "block",
      content: "block+",
      defining: true,
      attrs: blockAttrs,
      parseDOM: [{ tag: "blockquote" }],
      toDOM: (): DOMOutputSpec => ["blockquote", 0],
    },
    bullet_list: {
      group: "block",
      content: "list_item+",
      attrs: { ...blockAttrs, bullet: { default: "-" }, spread: { default: false } },
      parseDOM: [{ tag: "ul" }],
      toDOM: (): DOMOutputSpec => ["ul", 0],
    },
    ordered_list: {
      group: "block",
      content: "list_item+",
      attrs: {
        ...blockAttrs,
        start: { default: 1 },
        delimiter: { default: "." },
        increment: { default: true },
        spread: { default: false },
      },
      parseDOM: [
        {
          tag: "ol",
          getAttrs: (el: HTMLElement) => ({ start: Number(el.getAttribute("start") ?? 1) || 1 }),
        },
      ],
      toDOM: (node): DOMOutputSpec =>
        node.attrs.start > 1 ? ["ol", { start: node.attrs.start }, 0] : ["ol", 0],
    },
    list_item: {
      content: "paragraph block*",
      defining: true,
      attrs: { rawText: { default: "" }, spread: { default: false } },
      parseDOM: [{ tag: "li" }],
      toDOM: (): DOMOutputSpec => ["li", 0],
    },
    raw_block: {
      group: "block",
      atom: true,
      selectable: true,
      draggable: false,
      attrs: {
        prefix: { default: "" },
        rawSource: { default: "" },
        mdastType: { default: "unknown" },
        sourceLine: { default: 1 },
      },
      parseDOM: [
        {
          tag: "pre[data-ql-raw-block]",
          // Above the plain paragraph rules, so a copied protected block pastes as itself.
          priority: 60,
          getAttrs: (el: HTMLElement) => ({
            rawSource: el.textContent ?? "",
            mdastType: el.getAttribute("data-ql-raw-block") || "unknown",
          }),
        },
      ],
      toDOM: (node): DOMOutputSpec => [
        "pre",
        { "data-ql-raw-block": node.attrs.mdastType, contenteditable: "false" },
        node.attrs.rawSource,
      ],
    },
    text: { group: "inline" },
    // A line break of the source inside a paragraph: read, drawn and printed as a space, written back
    // as the line break (and the indentation or quote markers after it) that the source has there.
    soft_break: {
      inline: true,
      group: "inline",
      selectable: false,
      leafText: () => " ",
      parseDOM: [{ tag: "span.ql-soft-break" }],
      toDOM: (): DOMOutputSpec => ["span", { class: "ql-soft-break" }, " "],
    },
    hard_break: {
      inline: true,
      group: "inline",
      selectable: false,
      parseDOM: [{ tag: "br" }],
      toDOM: (): DOMOutputSpec => ["br"],
    },
  },
  // In this order they nest: a link outermost, code innermost.
  marks: {
    link: {
      inclusive: false,
      attrs: { href: { default: "" }, title: { default: null } },
      parseDOM: [
        {
          tag: "a[href]",
          getAttrs: (el: HTMLElement) => ({
            href: el.getAttribute("href") ?? "",
            title: el.getAttribute("title"),
          }),
        },
      ],
      toDOM: (mark): DOMOutputSpec => {
        const href = safeHref(mark.attrs.href);
        const attrs: Record<string, string> = { rel: "noreferrer", "data-ql-href": mark.attrs.href };
        if (href !== null) attrs.href = href;
        if (mark.attrs.title) attrs.title = mark.attrs.title;
        else if (href !== null && linkKind(href) !== "anchor")
          attrs.title = shortcutLabel("Ctrl+Click to follow link");
        return ["a", attrs, 0];
      },
    },
    strong: {
      parseDOM: [{ tag: "strong" }, { tag: "b" }],
      toDOM: (): DOMOutputSpec => ["strong", 0],
    },
    em: {
      parseDOM: [{ tag: "em" }, { tag: "i" }],
      toDOM: (): DOMOutputSpec => ["em", 0],
    },
    delete: {
      parseDOM: [{ tag: "s" }, { tag: "del" }, { tag: "strike" }],
      toDOM: (): DOMOutputSpec => ["s", 0],
    },
    code: {
      inclusive: false,
      parseDOM: [{ tag: "code" }],
      toDOM: (): DOMOutputSpec => ["code", 0],
    },
  },
});
