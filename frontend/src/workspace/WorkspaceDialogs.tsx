// The workspace's own dialogs: the command palette, the keyboard shortcuts help and the open-URL
// dialog. Each is mounted only while its flag is set and clears it when it closes.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { isMacPlatform } from "../chrome/platform";
import { Modal } from "../chrome/Modal";
import { Button, Buttons } from "./SessionDialogs";
import { matchPalette, type PaletteItem } from "./palette";
import { looksLikeLocalPath, normalizeUrl, recentUrls } from "../urls";

export function CommandPalette({ items, onClose }: { items: readonly PaletteItem[]; onClose(): void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const matches = useMemo(() => matchPalette(items, query), [items, query]);
  const list = useRef<HTMLUListElement | null>(null);
  const ran = useRef(false);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  // The palette goes away before the item runs, so what the item opens (a dialog, a tab) takes the focus.
  const run = (item: PaletteItem | undefined) => {
    if (!item || ran.current) return;
    ran.current = true;
    onClose();
    item.run();
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(0, matches.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(matches[selected]);
    }
  };

  return (
    <Modal
      label="Command palette"
      onClose={onClose}
      width={560}
      align="top"
      top="12vh"
      panelClassName="overflow-hidden p-0"
    >
      <div data-ql-palette="" onKeyDown={onKeyDown}>
        <input
          type="text"
          aria-label="Go to a file or run a command…"
          placeholder="Go to a file or run a command…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          className="w-full border-b border-line bg-transparent px-4 py-3 text-sm text-paper outline-none"
        />
        {matches.length === 0 ? (
          <p className="px-4 py-3 text-sm text-muted">No matches.</p>
        ) : (
          <ul ref={list} role="listbox" aria-label="Matches" className="max-h-80 overflow-y-auto py-1">
            {matches.map((item, i) => (
              <li
                key={item.id}
                role="option"
                aria-selected={i === selected}
                data-index={i}
                data-ql-palette-item={item.id}
                onMouseMove={() => setSelected(i)}
                onClick={() => run(item)}
                className={`flex cursor-pointer items-center justify-between gap-4 px-4 py-1.5 text-sm ${
                  i === selected ? "bg-panel-2 text-paper" : "text-paper"
                }`}
              >
                <span className="truncate">{item.label}</span>
                {item.hint && <span className="shrink-0 font-mono text-xs text-muted">{item.hint}</span>}
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}

export type ShortcutSection = { title: string; keys: readonly (readonly [string, string])[] };

export const SHORTCUT_SECTIONS: readonly ShortcutSection[] = [
  {
    title: "Files & tabs",
    keys: [
      ["Ctrl N", "New text document"],
      ["Ctrl O", "Open file…"],
      ["Ctrl W", "Close tab"],
      ["Ctrl Shift T", "Reopen closed tab"],
      ["Ctrl Tab", "Next tab"],
      ["Ctrl Shift Tab", "Previous tab"],
      ["Ctrl 1–9", "Jump to tab (9 = last)"],
      ["Ctrl E", "Toggle sidebar"],
    ],
  },
  {
    title: "Edit & save",
    keys: [
      ["Ctrl S", "Save"],
      ["Ctrl Shift S", "Save as…"],
      ["Ctrl P", "Print"],
      ["Ctrl F", "Find"],
      ["F3", "Find next"],
      ["Shift F3", "Find previous"],
      ["Ctrl H", "Replace"],
      ["Alt Z", "Toggle word wrap"],
    ],
  },
  {
    title: "View",
    keys: [
      ["Ctrl 0", "Reset font size"],
      ["Ctrl Scroll", "Zoom document"],
      ["Ctrl Shift F", "Distraction-free reading"],
      ["Ctrl Shift P", "Command palette"],
      ["?", "This help"],
      ["Esc", "Close find / dialog / help"],
    ],
  },
  {
    title: "Inspect",
    keys: [
      ["Ctrl Alt I", "Open devtools"],
      ["F12", "Devtools, or source drawer on HTML"],
    ],
  },
];

const MAC_CAPS: Record<string, string> = { Ctrl: "⌘", Alt: "⌥", Shift: "⇧", Esc: "esc" };

/** The key caps of a combination: split at blanks, with Mac glyphs on a Mac. */
export function keyCaps(combination: string, mac: boolean): string[] {
  return combination.split(" ").map((k) => (mac ? (MAC_CAPS[k] ?? k) : k));
}

export function ShortcutsHelp({ onClose }: { onClose(): void }) {
  const mac = isMacPlatform();
  return (
    <Modal label="Keyboard shortcuts" backdropLabel="Close keyboard shortcuts" onClose={onClose} width={640}>
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-base font-semibold">Keyboard shortcuts</h2>
        <button type="button" aria-label="Close" onClick={onClose} className="ql-press px-1">
          ✕
        </button>
      </div>
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
        {SHORTCUT_SECTIONS.map((section) => (
          <section key={section.title}>
            <h3 className="mb-1 text-xs font-semibold tracking-wide text-muted uppercase">{section.title}</h3>
            <ul className="flex flex-col gap-1 text-sm">
              {section.keys.map(([combo, description]) => (
                <li key={combo} className="flex items-center justify-between gap-3">
                  <span>{description}</span>
                  <span className="flex gap-1">
                    {keyCaps(combo, mac).map((cap, i) => (
                      <kbd key={i} className="rounded border border-line bg-panel-2 px-1.5 font-mono text-xs">
                        {cap}
                      </kbd>
                    ))}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Modal>
  );
}

export const OPEN_URL_REFUSED = "Enter a URL, localhost preview, bare domain, or local file path.";

/** What submitting the open-URL field does: nothing, a refusal under the field, or the text to open. */
export function openUrlSubmission(
  text: string,
): { kind: "none" } | { kind: "refused" } | { kind: "open"; text: string } {
  const t = text.trim();
  if (!t) return { kind: "none" };
  if (normalizeUrl(t) === null && !looksLikeLocalPath(t)) return { kind: "refused" };
  return { kind: "open", text: t };
}

export function OpenUrlDialog({ onSubmit, onClose }: { onSubmit(text: string): void; onClose(): void }) {
  const [text, setText] = useState("");
  const [refused, setRefused] = useState(false);
  const [recents] = useState(recentUrls);
  const submit = (value: string) => {
    const outcome = openUrlSubmission(value);
    if (outcome.kind === "refused") setRefused(true);
    else if (outcome.kind === "open") onSubmit(outcome.text);
  };
  return (
    <Modal label="Open URL" onClose={onClose} width={460}>
      <h2 className="mb-1 text-base font-semibold">Open URL</h2>
      <p className="mb-3 text-sm text-muted">
        Open a localhost preview, web URL, or local file in a Quillet tab.
      </p>
      <input
        type="text"
        aria-label="URL or file path"
        placeholder="e.g. localhost:5173 or D:\Docs\file.md"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setRefused(false);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit(text);
          }
        }}
        className="w-full rounded border border-line bg-ink px-2 py-1.5 text-sm text-paper"
      />
      {refused && (
        <p role="alert" className="mt-1 text-xs text-red-400">
          {OPEN_URL_REFUSED}
        </p>
      )}
      {recents.length > 0 && (
        <div className="mt-3">
          <h3 className="mb-1 text-xs font-semibold tracking-wide text-muted uppercase">Recent</h3>
          <ul className="flex flex-col">
            {recents.map((url) => (
              <li key={url}>
                <button
                  type="button"
                  onClick={() => submit(url)}
                  className="ql-press w-full truncate rounded px-2 py-1 text-left font-mono text-xs text-paper hover:bg-panel-2"
                >
                  {url}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <Buttons>
        <Button onClick={onClose}>Cancel</Button>
        <Button primary onClick={() => submit(text)}>
          Open
        </Button>
      </Buttons>
    </Modal>
  );
}
