import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { PageEvent, listenPageEvent } from "../keysAndEvents";
import {
  cycledTabIndex,
  jumpTabIndex,
  resolveKeyCommand,
  type KeyAction,
  type KeyPress,
  type KeyState,
} from "./keyCommands";
import { useKeyboardCommands, type KeyboardCommands } from "./useKeyboardCommands";

function press(spec: string): KeyPress {
  const parts = spec.split("+");
  const key = parts.pop()!;
  const mods = new Set(parts);
  const code = /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : key;
  return {
    key: mods.has("Shift") && key.length === 1 ? key.toUpperCase() : key,
    code,
    ctrlKey: mods.has("Ctrl"),
    metaKey: mods.has("Meta"),
    altKey: mods.has("Alt"),
    shiftKey: mods.has("Shift"),
  };
}

const base: KeyState = {
  mac: false,
  inEditable: false,
  activeFormat: "md",
  activeEditable: true,
  activeCanSaveAs: true,
  findOpen: false,
  canFind: true,
  canReplace: true,
};

const none = { kind: "none" };

describe("the keyboard command table", () => {
  it.each<[string, Partial<KeyState>, KeyAction | null]>([
    ["F5", {}, { kind: "reload" }],
    ["Ctrl+r", { activeFormat: "html" }, { kind: "htmlReload" }],
    ["Ctrl+R", { activeFormat: "web" }, { kind: "webReload" }],
    ["F5", { activeFormat: null }, none as KeyAction],
    ["Ctrl+Alt+r", {}, null],
    ["F12", { activeFormat: "html" }, { kind: "htmlToggleSource" }],
    ["F12", {}, { kind: "devtools" }],
    ["Ctrl+Shift+I", {}, { kind: "devtools" }],
    ["Ctrl+Alt+i", {}, { kind: "devtools" }],
    ["F3", { findOpen: true }, { kind: "findStep", dir: 1 }],
    ["Shift+F3", { findOpen: true }, { kind: "findStep", dir: -1 }],
    ["F3", {}, { kind: "openFind" }],
    ["F3", { canFind: false }, none as KeyAction],
    ["Alt+z", {}, { kind: "toggleWordWrap" }],
    ["Alt+z", { inEditable: true }, null],
    ["Shift+?", {}, { kind: "showHelp" }],
    // "?" typed in the find field stays a character.
    ["Shift+?", { inEditable: true }, null],
    ["a", {}, null],
    ["Ctrl+v", {}, { kind: "openFromClipboard" }],
    ["Ctrl+Shift+V", { activeFormat: null }, { kind: "openFromClipboard" }],
    // Inside a text field Ctrl+V pastes as usual.
    ["Ctrl+v", { inEditable: true }, null],
    ["Ctrl+Tab", {}, { kind: "cycleTab", step: 1 }],
    ["Ctrl+Shift+Tab", {}, { kind: "cycleTab", step: -1 }],
    ["Ctrl+Shift+T", { activeFormat: null }, { kind: "reopenClosed" }],
    ["Ctrl+1", {}, { kind: "jumpToTab", index: 0 }],
    ["Ctrl+9", {}, { kind: "jumpToTab", index: 8 }],
    ["Ctrl+e", {}, { kind: "toggleSidebar" }],
    ["Ctrl+Shift+E", {}, null],
    ["Ctrl+n", { activeFormat: null }, { kind: "newDocument" }],
    ["Ctrl+Shift+N", {}, { kind: "newDocument" }],
    ["Ctrl+o", {}, { kind: "openDialog" }],
    ["Ctrl+Shift+P", {}, { kind: "togglePalette" }],
    ["Ctrl+Shift+F", { activeFormat: null }, { kind: "toggleDistractionFree" }],
    // Without a document the document keys are kept from the browser and do nothing.
    ["Ctrl+s", { activeFormat: null }, none as KeyAction],
    ["Ctrl+p", { activeFormat: null }, none as KeyAction],
    ["Ctrl+c", { activeFormat: null }, null],
    ["Ctrl+0", {}, { kind: "resetZoom" }],
    // A PDF fits its pages to the width itself.
    ["Ctrl+0", { activeFormat: "pdf", activeEditable: false }, null],
    ["Ctrl+f", {}, { kind: "openFind" }],
    ["Ctrl+g", { canFind: false }, none as KeyAction],
    ["Ctrl+h", {}, { kind: "openReplace" }],
    ["Ctrl+h", { canReplace: false }, null],
    ["Ctrl+w", {}, { kind: "close" }],
    ["Ctrl+p", {}, { kind: "print" }],
    ["Ctrl+p", { activeFormat: "docx" }, { kind: "docxPrint" }],
    ["Ctrl+Shift+S", {}, { kind: "saveAs" }],
    ["Ctrl+Shift+S", { activeFormat: "pdf", activeCanSaveAs: false }, none as KeyAction],
    ["Ctrl+s", { activeFormat: "docx" }, { kind: "docxSave" }],
    ["Ctrl+s", { activeFormat: "html" }, { kind: "htmlSave" }],
    ["Ctrl+s", {}, { kind: "save" }],
    // Ctrl+S on a PDF keeps the browser from saving the page and does nothing.
    ["Ctrl+s", { activeFormat: "pdf", activeEditable: false }, none as KeyAction],
    ["Ctrl+c", {}, null],
    ["Meta+s", {}, null],
    ["Meta+s", { mac: true }, { kind: "save" }],
  ])("%s with %j", (keys, state, action) => {
    expect(resolveKeyCommand(press(keys), { ...base, ...state })).toEqual(action);
  });

  // What the engine hands the page for real presses under the desktop: with Shift held Tab has no
  // name of its own, and a key that names nothing still says where it sits.
  it.each<[string, Partial<KeyPress>, KeyAction | null]>([
    [
      "Ctrl+Shift+Tab",
      { key: "Unidentified", code: "Tab", ctrlKey: true, shiftKey: true },
      { kind: "cycleTab", step: -1 },
    ],
    ["Ctrl+Tab", { key: "Tab", code: "Tab", ctrlKey: true }, { kind: "cycleTab", step: 1 }],
    [
      "Ctrl+Shift+T",
      { key: "Unidentified", code: "KeyT", ctrlKey: true, shiftKey: true },
      { kind: "reopenClosed" },
    ],
    ["Ctrl+2", { key: "Unidentified", code: "Digit2", ctrlKey: true }, { kind: "jumpToTab", index: 1 }],
    ["Shift+F3", { key: "Unidentified", code: "F3", shiftKey: true }, { kind: "findStep", dir: -1 }],
    // A character wins over the key's position: on a French keyboard the key at "KeyW" types "z".
    ["Ctrl+w on AZERTY", { key: "z", code: "KeyW", ctrlKey: true }, null],
    ["Ctrl+Unidentified", { key: "Unidentified", code: "", ctrlKey: true }, null],
  ])("%s as the engine reports it", (_, given, action) => {
    const e: KeyPress = {
      key: "",
      code: "",
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      ...given,
    };
    expect(resolveKeyCommand(e, { ...base, findOpen: true })).toEqual(action);
  });

  it.each<[number, number, number, number | null]>([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [-1, 1, 3, 1],
    [0, 1, 1, null],
  ])("cycling from %i by %i among %i tabs gives %s", (from, step, count, to) => {
    expect(cycledTabIndex(from, step, count)).toBe(to);
  });

  it.each<[number, number, number | null]>([
    [8, 3, 2],
    [4, 3, null],
    [0, 3, 0],
    [8, 0, null],
  ])("Ctrl+%i+1 among %i tabs gives %s", (index, count, to) => {
    expect(jumpTabIndex(index, count)).toBe(to);
  });
});

describe("the keyboard handler", () => {
  afterEach(cleanup);

  const pdf = { path: "/u/a.pdf", format: "pdf" } as OpenDocument;

  function mount(overrides: Partial<KeyboardCommands> = {}) {
    const c: KeyboardCommands = {
      active: pdf,
      activeEditable: false,
      searchProvider: null,
      docxMenu: null,
      findOpen: false,
      paletteOpen: false,
      newDocument: vi.fn(),
      onOpenDialog: vi.fn(),
      onPrint: vi.fn(),
      onSave: vi.fn(),
      onSaveAs: vi.fn(),
      requestClose: vi.fn(),
      togglePalette: vi.fn(),
      openFind: vi.fn(),
      onHtmlSaveShortcut: vi.fn(),
      reloadActiveFromDisk: vi.fn(),
      openFromClipboard: vi.fn(),
      cycleTab: vi.fn(),
      jumpToTab: vi.fn(),
      reopenClosed: vi.fn(),
      resetZoom: vi.fn(),
      toggleWordWrap: vi.fn(),
      toggleSidebar: vi.fn(),
      showHelp: vi.fn(),
      toggleDistractionFree: vi.fn(),
      ...overrides,
    };
    function Host() {
      useKeyboardCommands(c);
      return <input aria-label="field" />;
    }
    const view = render(<Host />);
    return { c, input: view.getByLabelText("field") };
  }

  const key = (target: EventTarget, init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };

  it("takes Ctrl+S away from the browser on a PDF without saving", () => {
    const { c } = mount();
    expect(key(window, { key: "s", code: "KeyS", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(c.onSave).not.toHaveBeenCalled();
  });

  it("leaves Ctrl+V in a text field to the field and opens the clipboard elsewhere", () => {
    const { c, input } = mount();
    expect(key(input, { key: "v", code: "KeyV", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(c.openFromClipboard).not.toHaveBeenCalled();
    expect(key(document.body, { key: "v", code: "KeyV", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(c.openFromClipboard).toHaveBeenCalledOnce();
  });

  it("fires page events for the viewers", () => {
    const steps: unknown[] = [];
    const stop = listenPageEvent(PageEvent.findStep, (d) => steps.push(d));
    mount({ findOpen: true });
    key(window, { key: "F3", shiftKey: true });
    stop();
    expect(steps).toEqual([{ dir: -1 }]);
  });

  it("saves a Word document through its pane's menu", () => {
    const docxSave = vi.fn();
    const { c } = mount({
      active: { ...pdf, format: "docx" } as OpenDocument,
      docxMenu: { save: docxSave, print: vi.fn() },
    });
    key(window, { key: "s", code: "KeyS", ctrlKey: true });
    expect(docxSave).toHaveBeenCalledOnce();
    expect(c.onSave).not.toHaveBeenCalled();
  });
});
