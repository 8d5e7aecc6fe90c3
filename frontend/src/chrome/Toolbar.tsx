// The pieces document toolbars and menus are built from. Every one acts on the mouse press and keeps
// the press from reaching the page, so the editor underneath keeps its selection and focus.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

// What each item of an open panel runs, for the panel's keys (Enter, type-ahead) to run it exactly as
// a press would, without going through a synthetic click.
const itemRuns = new WeakMap<Element, () => void>();

function runItem(el: Element) {
  itemRuns.get(el)?.();
}

/**
 * Acts on a press of the main button, which is kept from the page (an editor keeps its selection and
 * focus), and on Enter or Space while focused. The click that follows a press does nothing more.
 */
export function pressProps(run: (() => void) | undefined, disabled = false) {
  return {
    onMouseDown: (e: MouseEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      if (!disabled) run?.();
    },
    onClick: (e: MouseEvent) => e.stopPropagation(),
    onKeyDown: (e: ReactKeyboardEvent) => {
      if (e.key !== "Enter" && e.key !== " ") return;
      e.preventDefault();
      e.stopPropagation();
      if (!disabled) run?.();
    },
  };
}

/**
 * The one button of the document toolbars: 28 pixels high, at least `width` wide, named and titled
 * `title`, its pressed state `active`. The flags style the label as the mark it stands for.
 */
export function ToolbarButton({
  label,
  title,
  onRun,
  active = false,
  disabled = false,
  width = 28,
  bold = false,
  italic = false,
  underline = false,
  strike = false,
}: {
  label: ReactNode;
  title: string;
  onRun(): void;
  active?: boolean;
  disabled?: boolean;
  width?: number;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
}) {
  const marks = [
    bold ? "font-bold" : "",
    italic ? "italic" : "",
    underline ? "underline underline-offset-2" : "",
    strike ? "line-through" : "",
  ].join(" ");
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      disabled={disabled}
      {...pressProps(onRun, disabled)}
      style={{ minWidth: width }}
      className={`inline-flex h-7 shrink-0 items-center justify-center rounded-md border px-1.5 text-[12px] whitespace-nowrap ${marks} ${
        active ? "border-copper bg-copper/15 text-copper-hi" : "border-transparent hover:border-line"
      } ${disabled ? "cursor-not-allowed opacity-35" : ""}`}
    >
      {label}
    </button>
  );
}

export function ToolbarSeparator() {
  return (
    <span
      role="separator"
      aria-orientation="vertical"
      className="mx-1 inline-block h-5 w-px shrink-0 bg-line"
    />
  );
}

export function ToolbarGroup({ children }: { children: ReactNode }) {
  return <div className="flex items-center gap-0.5">{children}</div>;
}

export function ToolbarMenuItem({
  onRun,
  active = false,
  children,
  style,
  hint,
}: {
  onRun(): void;
  active?: boolean;
  children: ReactNode;
  style?: CSSProperties;
  hint?: string;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      {...pressProps(onRun)}
      ref={(el) => {
        if (el) itemRuns.set(el, onRun);
      }}
      style={style}
      className="flex w-full items-center gap-1.5 rounded px-2 py-1 text-left text-paper outline-none hover:bg-copper/15 focus:bg-copper/15"
    >
      <span className="w-2.5 shrink-0 text-copper-hi" aria-hidden={!active}>
        {active ? "✓" : ""}
      </span>
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {hint && <span className="shrink-0 pl-3 text-[10px] text-muted">{hint}</span>}
    </button>
  );
}

/** The letter a key stands for: its own character, else (other keyboard layouts) the key's position. */
export function keyLetters(e: Pick<KeyboardEvent, "key" | "code">): string[] {
  const letters = [e.key.toLowerCase()];
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code);
  if (m) letters.push((m[1] ?? m[2]).toLowerCase());
  return letters;
}

/** The item a typed character runs: the first whose text, without a leading check mark, begins with it. */
export function typeAheadIndex(itemTexts: readonly string[], letters: readonly string[]): number {
  for (const letter of letters) {
    const i = itemTexts.findIndex((t) => t.trim().replace(/^✓/, "").trim().toLowerCase().startsWith(letter));
    if (i >= 0) return i;
  }
  return -1;
}

/** The item focused by Arrow Down (+1) or Up (-1), wrapping; from nothing, the first or the last. */
export function steppedIndex(current: number, step: 1 | -1, count: number): number {
  if (count === 0) return -1;
  if (current < 0) return step === 1 ? 0 : count - 1;
  return (current + step + count) % count;
}

type Placement = { left: number; top: number; minWidth: number; maxWidth: number };

export function ToolbarDropdown({
  label,
  title,
  minWidth = 96,
  panelWidth,
  children,
  disabled = false,
  variant = "control",
  accelerator,
  active = true,
}: {
  label: ReactNode;
  title: string;
  minWidth?: number;
  panelWidth?: number;
  children(close: () => void): ReactNode;
  disabled?: boolean;
  variant?: "control" | "menu";
  accelerator?: string;
  /** Whether the control belongs to what the user sees; a hidden tab's controls ignore keys. */
  active?: boolean;
}) {
  const [place, setPlace] = useState<Placement | null>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const open = place !== null && !disabled;
  const close = useCallback(() => setPlace(null), []);

  const openPanel = useCallback(() => {
    const r = trigger.current?.getBoundingClientRect();
    if (!r) return;
    setPlace({
      left: r.left,
      top: r.bottom + 2,
      minWidth: panelWidth ?? Math.max(minWidth, r.width),
      maxWidth: window.innerWidth - 16,
    });
  }, [panelWidth, minWidth]);

  // Keys reach only the controls of the tab on screen: viewers of hidden tabs stay mounted.
  const live = useCallback(
    () => active && !disabled && !!trigger.current && !trigger.current.closest("[aria-hidden='true']"),
    [active, disabled],
  );

  useEffect(() => {
    if (!accelerator) return;
    const letter = accelerator.toLowerCase();
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || !live()) return;
      if (!keyLetters(e).includes(letter)) return;
      e.preventDefault();
      e.stopPropagation();
      openPanel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [accelerator, live, openPanel]);

  useEffect(() => {
    if (!open) return;
    const items = () => [
      ...(panel.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? []),
    ];
    const onPress = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (trigger.current?.contains(t) || panel.current?.contains(t))) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (!live()) return;
      const list = items();
      const focused = list.indexOf(document.activeElement as HTMLButtonElement);
      const handled = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (e.key === "Escape") {
        handled();
        close();
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        handled();
        list[steppedIndex(focused, e.key === "ArrowDown" ? 1 : -1, list.length)]?.focus();
      } else if (e.key === "Enter") {
        if (focused < 0) return;
        handled();
        runItem(list[focused]);
      } else if (!e.ctrlKey && !e.altKey && !e.metaKey && /^[\p{L}\p{N}]$/u.test(e.key)) {
        const i = typeAheadIndex(
          list.map((b) => b.textContent ?? ""),
          keyLetters(e),
        );
        if (i < 0) return;
        handled();
        runItem(list[i]);
      }
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("resize", close);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open, close, live]);

  const triggerClass =
    variant === "menu"
      ? `h-7 rounded px-2 text-xs hover:bg-panel-2 ${open ? "text-copper-hi" : "text-paper"}`
      : "h-7 rounded border border-line px-2 text-xs text-paper hover:bg-panel-2";
  return (
    <>
      <button
        type="button"
        ref={trigger}
        title={title}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.stopPropagation();
          if (open) close();
          else if (!disabled) openPanel();
        }}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key !== "Enter" && e.key !== " " && e.key !== "ArrowDown") return;
          e.preventDefault();
          e.stopPropagation();
          if (open) close();
          else if (!disabled) openPanel();
        }}
        className={`ql-press inline-flex shrink-0 items-center justify-between gap-1.5 disabled:opacity-35 ${triggerClass}`}
        style={variant === "control" ? { minWidth } : undefined}
      >
        <span className="truncate">{label}</span>
        {variant === "control" && <span aria-hidden="true">▾</span>}
      </button>
      {open &&
        place &&
        createPortal(
          <div
            ref={panel}
            role="menu"
            aria-label={title}
            className="ql-pop fixed z-[1000] overflow-y-auto rounded-lg border border-line bg-panel p-1 text-[11px] text-paper shadow-lg"
            style={{
              left: place.left,
              top: place.top,
              minWidth: place.minWidth,
              maxWidth: place.maxWidth,
              maxHeight: "18rem",
            }}
          >
            {children(close)}
          </div>,
          document.body,
        )}
    </>
  );
}

export type SwatchColor = { name: string; hex: string };

export function ColorSwatchPicker({
  colors,
  onPick,
  onClear,
  clearLabel = "Automatic",
}: {
  colors: readonly SwatchColor[];
  onPick(hex: string): void;
  onClear?(): void;
  clearLabel?: string;
}) {
  return (
    <div>
      <div className="grid grid-cols-8 gap-1 p-1">
        {colors.map((c) => (
          <button
            key={c.hex}
            type="button"
            aria-label={c.name}
            title={c.name}
            {...pressProps(() => onPick(c.hex))}
            className="h-4 w-4 rounded-sm border border-line transition-transform hover:scale-110"
            style={{ background: `#${c.hex}` }}
          />
        ))}
      </div>
      {onClear && (
        <>
          <div role="separator" className="my-1 h-px bg-line" />
          <button
            type="button"
            {...pressProps(onClear)}
            className="w-full rounded px-2 py-1 text-left text-paper hover:bg-copper/15"
          >
            {clearLabel}
          </button>
        </>
      )}
    </div>
  );
}
