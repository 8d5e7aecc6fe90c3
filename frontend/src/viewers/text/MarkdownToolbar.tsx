// The Markdown toolbar of the source editor: paragraph style, inline marks, lists and quotes, links
// and images, tables, rules, code blocks, a table of contents and diagrams; and the link dialog.

import { useEffect, useRef, useState } from "react";
import { shortcutLabel } from "../../chrome/platform";
import { Modal } from "../../chrome/Modal";
import { mermaidBlock, mermaidTemplates, tableTemplate } from "../shared/markdownTools";
import { ToolButton } from "./SourceToolbar";

export type MarkdownCommand =
  | { kind: "heading"; level: number }
  | { kind: "wrap"; before: string; after: string }
  | { kind: "prefix"; prefix: string }
  | { kind: "link"; prefix: "[" | "![" }
  | { kind: "block"; text: string; caret?: number }
  | { kind: "formatTables" };

/** A button that opens a small list of choices below it. */
function ToolMenu(props: {
  title: string;
  label: string;
  items: readonly string[];
  onPick(index: number): void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        className="ql-source-tool rounded px-1.5 text-[11px]"
        title={props.title}
        aria-label={props.title}
        aria-haspopup="menu"
        aria-expanded={open}
        onMouseDown={(e) => {
          e.preventDefault();
          setOpen((o) => !o);
        }}
      >
        {props.label}
      </button>
      {open && (
        <>
          <span className="fixed inset-0 z-40" aria-hidden="true" onMouseDown={() => setOpen(false)} />
          <span
            role="menu"
            aria-label={props.title}
            className="ql-source-menu absolute left-0 top-full z-50 mt-1 flex max-h-72 min-w-36 flex-col overflow-auto rounded border border-line bg-panel py-1 shadow-lg"
          >
            {props.items.map((item, i) => (
              <button
                key={item}
                type="button"
                role="menuitem"
                className="ql-source-menu-item px-3 py-1 text-left text-[12px]"
                onMouseDown={(e) => {
                  e.preventDefault();
                  setOpen(false);
                  props.onPick(i);
                }}
              >
                {item}
              </button>
            ))}
          </span>
        </>
      )}
    </span>
  );
}

const HEADINGS = ["Paragraph", "Heading 1", "Heading 2", "Heading 3", "Heading 4", "Heading 5", "Heading 6"];
const CODE_BLOCK = "```\n\n```\n";

export function MarkdownToolbar({ onCommand }: { onCommand(c: MarkdownCommand): void }) {
  const wrap =
    (before: string, after = before) =>
    () =>
      onCommand({ kind: "wrap", before, after });
  const prefix = (p: string) => () => onCommand({ kind: "prefix", prefix: p });
  return (
    <div className="ql-markdown-toolbar ql-source-toolbar flex flex-wrap items-center gap-1 px-2 py-1">
      <ToolMenu
        title="Paragraph style"
        label="Heading"
        items={HEADINGS}
        onPick={(level) => onCommand({ kind: "heading", level })}
      />
      <ToolButton title={shortcutLabel("Bold (Ctrl+B)")} onRun={wrap("**")}>
        B
      </ToolButton>
      <ToolButton title={shortcutLabel("Italic (Ctrl+I)")} onRun={wrap("*")}>
        I
      </ToolButton>
      <ToolButton title="Strikethrough" onRun={wrap("~~")}>
        S
      </ToolButton>
      <ToolButton title="Inline code" onRun={wrap("`")}>
        {"<"}
      </ToolButton>
      <ToolButton title="Bulleted list" onRun={prefix("- ")}>
        •
      </ToolButton>
      <ToolButton title="Numbered list" onRun={prefix("1. ")}>
        1.
      </ToolButton>
      <ToolButton title="Task list" onRun={prefix("- [ ] ")}>
        ☑
      </ToolButton>
      <ToolButton title="Blockquote" onRun={prefix("> ")}>
        ❝
      </ToolButton>
      <ToolButton
        title={`Link (${shortcutLabel("Ctrl+K")})`}
        onRun={() => onCommand({ kind: "link", prefix: "[" })}
      >
        link
      </ToolButton>
      <ToolButton title="Image" onRun={() => onCommand({ kind: "link", prefix: "![" })}>
        img
      </ToolButton>
      <ToolButton title="Insert table" onRun={() => onCommand({ kind: "block", text: tableTemplate(3, 3) })}>
        ▦
      </ToolButton>
      <ToolButton title="Format tables" onRun={() => onCommand({ kind: "formatTables" })}>
        fmt|
      </ToolButton>
      <ToolButton title="Horizontal rule" onRun={() => onCommand({ kind: "block", text: "---\n" })}>
        ―
      </ToolButton>
      <ToolButton title="Code block" onRun={() => onCommand({ kind: "block", text: CODE_BLOCK, caret: 4 })}>
        {"{ }"}
      </ToolButton>
      <ToolButton
        title="Insert table of contents"
        onRun={() => onCommand({ kind: "block", text: "[toc]\n\n" })}
      >
        toc
      </ToolButton>
      <ToolMenu
        title="Insert Mermaid diagram"
        label="diagram"
        items={mermaidTemplates.map((t) => t.label)}
        onPick={(i) => onCommand({ kind: "block", text: mermaidBlock(mermaidTemplates[i].code) })}
      />
    </div>
  );
}

export type LinkRequest = { prefix: "[" | "!["; text: string; from: number; to: number };

/** Asks for a link's display text and address; Enter inserts, Escape cancels. */
export function LinkDialog(props: {
  initialText: string;
  onInsert(text: string, url: string): void;
  onCancel(): void;
}) {
  const [text, setText] = useState(props.initialText);
  const [url, setUrl] = useState("");
  const textRef = useRef<HTMLInputElement | null>(null);
  const urlRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    (props.initialText ? urlRef : textRef).current?.focus();
    // Where the focus goes is decided once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const insert = () => {
    if (!url.trim()) return;
    props.onInsert(text.trim() || url.trim(), url.trim());
  };
  const field = "ql-input mt-1 w-full rounded border border-line bg-transparent px-2 py-1 text-sm";
  return (
    <Modal label="Link" width={420} autoFocus={false} onClose={props.onCancel}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          insert();
        }}
      >
        <h2 className="mb-3 text-base font-semibold">Link</h2>
        <label className="block text-sm">
          Display text
          <input
            ref={textRef}
            className={field}
            placeholder="Text to show"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        <label className="mt-3 block text-sm">
          Address
          <input
            ref={urlRef}
            className={field}
            placeholder="https://example.com"
            value={url}
            onChange={(e) => setUrl(e.target.value)}
          />
        </label>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="ql-button rounded px-3 py-1 text-sm" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="submit"
            className="ql-button ql-button-primary rounded px-3 py-1 text-sm font-semibold"
            disabled={!url.trim()}
          >
            Insert
          </button>
        </div>
      </form>
    </Modal>
  );
}
