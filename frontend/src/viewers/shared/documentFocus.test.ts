import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterEach, describe, expect, test, vi } from "vitest";
import { focusDocument, inHiddenTab, registerFocusSurface, releaseDocument } from "./documentFocus";

afterEach(() => {
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

/** Two tab containers with an editable surface each; the surfaces record when they are focused. */
function stack() {
  document.body.innerHTML = `
    <input id="outside" />
    <div data-ql-tab="a" tabindex="-1"><div id="a1" contenteditable="true">alpha</div><div id="a2" contenteditable="true">drawer</div></div>
    <div data-ql-tab="b" tabindex="-1"><div id="b1" contenteditable="true">beta</div></div>
    <div data-ql-tab="c" tabindex="-1"><p>a page with nothing to type in</p></div>
    <div class="ql-find-bar"><input id="query" /></div>`;
  const el = (id: string) => document.getElementById(id)!;
  const slot = (key: string) => document.querySelector<HTMLElement>(`[data-ql-tab="${key}"]`)!;
  const focused: string[] = [];
  const register = (id: string) =>
    registerFocusSurface(el(id), () => {
      focused.push(id);
      el(id).focus();
    });
  return { el, slot, focused, register };
}

describe("the keyboard follows the document in front", () => {
  test("a container gives the focus to its first surface, later to the one last typed in", () => {
    const s = stack();
    const offs = [s.register("a1"), s.register("a2"), s.register("b1")];
    focusDocument(s.slot("a"));
    expect(s.focused).toEqual(["a1"]);
    s.el("a2").focus();
    focusDocument(s.slot("b"));
    focusDocument(s.slot("a"));
    expect(s.focused).toEqual(["a1", "b1", "a2"]);
    offs.forEach((off) => off());
  });

  test("a container with nothing to type in takes the focus itself", () => {
    const s = stack();
    focusDocument(s.slot("c"));
    expect(document.activeElement).toBe(s.slot("c"));
  });

  test("a viewer that is not ready takes the focus when its surface registers, unless the user moved it", () => {
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => (f(0), 0));
    const s = stack();
    focusDocument(s.slot("a"));
    expect(document.activeElement).toBe(s.slot("a"));
    const off = s.register("a1");
    expect(document.activeElement).toBe(s.el("a1"));

    focusDocument(s.slot("b"));
    s.el("outside").focus();
    const offB = s.register("b1");
    expect(document.activeElement).toBe(s.el("outside"));
    // A container sent to the back stops waiting.
    focusDocument(s.slot("c"));
    releaseDocument(s.slot("c"));
    s.slot("c").setAttribute("inert", "");
    document.body.focus();
    const late = registerFocusSurface(s.slot("c").querySelector("p")!, () => s.focused.push("late"));
    expect(s.focused).not.toContain("late");
    [off, offB, late].forEach((f) => f());
  });

  test("the find bar keeps the focus while its search brings another tab to the front", () => {
    const s = stack();
    const off = s.register("b1");
    s.el("query").focus();
    focusDocument(s.slot("b"));
    expect(document.activeElement).toBe(s.el("query"));
    expect(s.focused).toEqual([]);
    off();
  });

  test("a container sent to the back lets go of the focus and of a selection inside it", () => {
    const s = stack();
    s.el("a1").focus();
    const range = document.createRange();
    range.setStart(s.el("a1").firstChild!, 2);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    releaseDocument(s.slot("b"));
    expect(getSelection()!.rangeCount).toBe(1);
    releaseDocument(s.slot("a"));
    expect(getSelection()!.rangeCount).toBe(0);
    expect(document.activeElement).toBe(document.body);
  });

  test("an element is in a hidden tab when its container is inert", () => {
    const s = stack();
    s.slot("b").setAttribute("inert", "");
    expect([inHiddenTab(s.el("a1")), inHiddenTab(s.el("b1")), inHiddenTab(s.el("outside"))]).toEqual([
      false,
      true,
      false,
    ]);
  });

  test("a tab closed while it waits for the focus is not kept alive", async () => {
    setFlagsFromString("--expose-gc");
    const collect = runInNewContext("gc") as () => void;
    // A viewer with nothing to type in (a PDF's pages) never ends the wait; its tab then closes. Made
    // in a document of its own, which nothing else here has looked into.
    const closed = (() => {
      const slot = document.implementation.createHTMLDocument().createElement("div");
      slot.setAttribute("data-ql-tab", "gone");
      slot.append(slot.ownerDocument.createElement("p"));
      focusDocument(slot);
      return new WeakRef(slot);
    })();
    for (let i = 0; i < 5 && closed.deref(); i++) {
      await new Promise((r) => setTimeout(r, 0));
      collect();
    }
    expect(closed.deref()).toBeUndefined();
  });
});
