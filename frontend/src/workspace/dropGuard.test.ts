import { afterEach, describe, expect, it, vi } from "vitest";
import { guardFileDrops } from "./workspaceHooks";

// A drop as the engine delivers it, carrying the given drag types.
function dropWith(types: string[]): Event {
  const e = new Event("drop", { bubbles: true, cancelable: true });
  Object.defineProperty(e, "dataTransfer", { value: { types } });
  return e;
}

describe("the page's file-drop guard", () => {
  let unguard = () => {};
  afterEach(() => {
    unguard();
    document.body.innerHTML = "";
  });

  it.each([
    { types: ["Files"], stopped: true },
    { types: ["text/uri-list", "Files"], stopped: true },
    // A file manager's drag as this engine shows it: the URI list and markup made from it.
    { types: ["text/uri-list", "text/html"], stopped: true },
    { types: ["text/plain", "text/html"], stopped: false },
    { types: ["text/plain"], stopped: false },
    { types: [], stopped: false },
  ])("a drop carrying $types is stopped: $stopped", ({ types, stopped }) => {
    const dropped = vi.fn();
    unguard = guardFileDrops(window, dropped);
    // An editable element listening for drops, as an editor does.
    const editor = document.createElement("div");
    editor.contentEditable = "true";
    document.body.append(editor);
    const editorSaw = vi.fn();
    editor.addEventListener("drop", editorSaw);

    const e = dropWith(types);
    editor.dispatchEvent(e);

    expect(e.defaultPrevented).toBe(stopped);
    expect(editorSaw).toHaveBeenCalledTimes(stopped ? 0 : 1);
    expect(dropped).toHaveBeenCalledTimes(stopped ? 1 : 0);
  });

  it("stops nothing once removed", () => {
    const dropped = vi.fn();
    guardFileDrops(window, dropped)();
    const e = dropWith(["Files"]);
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(dropped).not.toHaveBeenCalled();
  });
});
