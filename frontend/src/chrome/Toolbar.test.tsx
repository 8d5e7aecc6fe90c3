import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToolbarButton, ToolbarDropdown, ToolbarMenuItem } from "./Toolbar";

afterEach(cleanup);

function FileMenu({ run, disabled = false }: { run(label: string): void; disabled?: boolean }) {
  return (
    <ToolbarDropdown label="File" title="File (Alt+F)" variant="menu" accelerator="f" disabled={disabled}>
      {(close) =>
        ["Save", "Save As…", "Print"].map((label, i) => (
          <ToolbarMenuItem
            key={label}
            active={i === 0}
            onRun={() => {
              run(label);
              close();
            }}
          >
            {label}
          </ToolbarMenuItem>
        ))
      }
    </ToolbarDropdown>
  );
}

const key = (init: KeyboardEventInit) => fireEvent.keyDown(document.activeElement ?? document.body, init);
const panel = () => screen.queryByRole("menu", { name: "File (Alt+F)" });
const focused = () => document.activeElement?.textContent?.replace("✓", "") ?? null;

describe("a dropdown from the keyboard", () => {
  it.each<[string, KeyboardEventInit[], string | null, string | null, boolean]>([
    ["Arrow Down twice from nothing", [{ key: "ArrowDown" }, { key: "ArrowDown" }], "Save As…", null, true],
    ["Arrow Up from nothing takes the last", [{ key: "ArrowUp" }], "Print", null, true],
    ["Arrow Down wraps", [{ key: "ArrowUp" }, { key: "ArrowDown" }], "Save", null, true],
    [
      "Enter runs the focused item",
      [{ key: "ArrowDown" }, { key: "ArrowDown" }, { key: "Enter" }],
      null,
      "Save As…",
      false,
    ],
    ["a letter runs the first item it begins", [{ key: "p" }], null, "Print", false],
    ["a letter looks past a leading check mark", [{ key: "S" }], null, "Save", false],
    ["a letter no item begins does nothing", [{ key: "z" }], null, null, true],
    ["a letter with Ctrl is not type-ahead", [{ key: "p", ctrlKey: true }], null, null, true],
    ["Escape closes", [{ key: "Escape" }], null, null, false],
  ])("%s", (_name, keys, focus, ran, stillOpen) => {
    const run = vi.fn();
    render(<FileMenu run={run} />);
    key({ key: "f", code: "KeyF", altKey: true });
    expect(panel()).toBeTruthy();
    for (const k of keys) key(k);
    if (focus) expect(focused()).toBe(focus);
    if (ran) expect(run).toHaveBeenCalledWith(ran);
    else expect(run).not.toHaveBeenCalled();
    expect(!!panel()).toBe(stillOpen);
  });

  it.each<[string, () => void]>([
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["a resize of the window", () => act(() => void window.dispatchEvent(new Event("resize")))],
    [
      "a second press on its trigger",
      () => fireEvent.mouseDown(screen.getByTitle("File (Alt+F)"), { button: 0 }),
    ],
  ])("closes on %s", (_name, happen) => {
    render(<FileMenu run={vi.fn()} />);
    fireEvent.mouseDown(screen.getByTitle("File (Alt+F)"), { button: 0 });
    expect(panel()).toBeTruthy();
    happen();
    expect(panel()).toBeNull();
  });

  it("opens with its Alt letter from another keyboard layout", () => {
    render(<FileMenu run={vi.fn()} />);
    key({ key: "а", code: "KeyF", altKey: true });
    expect(panel()).toBeTruthy();
  });

  it("ignores every key and press while disabled", () => {
    render(<FileMenu run={vi.fn()} disabled />);
    key({ key: "f", code: "KeyF", altKey: true });
    fireEvent.mouseDown(screen.getByTitle("File (Alt+F)"), { button: 0 });
    expect(panel()).toBeNull();
  });

  it("leaves the keys to the tab on screen when another tab's viewer has the same menu", () => {
    const hidden = vi.fn();
    const shown = vi.fn();
    render(
      <>
        <div aria-hidden="true">
          <FileMenu run={hidden} />
        </div>
        <FileMenu run={shown} />
      </>,
    );
    key({ key: "f", code: "KeyF", altKey: true });
    expect(screen.getAllByRole("menu")).toHaveLength(1);
    key({ key: "p" });
    expect(shown).toHaveBeenCalledWith("Print");
    expect(hidden).not.toHaveBeenCalled();
  });

  it("runs an item on the press, keeping the focus where it was", () => {
    const run = vi.fn();
    render(
      <>
        <textarea aria-label="editor" />
        <FileMenu run={run} />
      </>,
    );
    const editor = screen.getByLabelText("editor");
    editor.focus();
    fireEvent.mouseDown(screen.getByTitle("File (Alt+F)"), { button: 0 });
    const print = screen.getByRole("menuitem", { name: /Print/ });
    expect(fireEvent.mouseDown(print, { button: 0 })).toBe(false);
    expect(run).toHaveBeenCalledWith("Print");
    expect(document.activeElement).toBe(editor);
  });
});

describe("a toolbar button", () => {
  it.each<[string, boolean, (b: HTMLElement) => void, number]>([
    [
      "a press runs it and keeps the press from the page",
      false,
      (b) => expect(fireEvent.mouseDown(b, { button: 0 })).toBe(false),
      1,
    ],
    ["the click after the press runs nothing more", false, (b) => fireEvent.click(b), 0],
    ["a secondary press does nothing", false, (b) => fireEvent.mouseDown(b, { button: 2 }), 0],
    [
      "Enter and Space run it",
      false,
      (b) => ["Enter", " "].forEach((key) => fireEvent.keyDown(b, { key })),
      2,
    ],
    ["disabled, nothing runs it", true, (b) => fireEvent.mouseDown(b, { button: 0 }), 0],
  ])("%s", (_name, disabled, act, runs) => {
    const run = vi.fn();
    render(<ToolbarButton label="B" title="Bold (Ctrl+B)" onRun={run} active bold disabled={disabled} />);
    const button = screen.getByRole("button", { name: "Bold (Ctrl+B)" });
    expect(button.getAttribute("aria-pressed")).toBe("true");
    act(button);
    expect(run).toHaveBeenCalledTimes(runs);
  });
});
