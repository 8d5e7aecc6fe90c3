import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageEvent, StorageKey, firePageEvent } from "../../keysAndEvents";
import type { OpenDocument } from "../../hostBridge";
import { sidebarDoc, sidebarProps } from "../../test/sidebarFixture";
import { EDIT_PAUSE_MS, createDocumentStore } from "../documentStore";
import { SettingsProvider } from "../../SettingsProvider";
import { Sidebar } from "./Sidebar";
import { subscribeToasts, type Toast } from "../../chrome/toasts";

const desktop = vi.hoisted(() => ({ reveal: vi.fn(async (_path: string) => {}) }));
vi.mock("../../hostBridge", async (actual) => ({
  ...(await actual<typeof import("../../hostBridge")>()),
  revealInFileExplorer: desktop.reveal,
}));

function setWindowWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true, writable: true });
  act(() => void window.dispatchEvent(new Event("resize")));
}

const form = () => document.querySelector<HTMLElement>("[data-ql-sidebar]")?.dataset.qlSidebar;
const row = (path: string) => document.querySelector<HTMLElement>(`[data-ql-tab-path="${path}"]`)!;
const pointer = (type: string, target: EventTarget, init: PointerEventInit) =>
  act(
    () =>
      void target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, ...init })),
  );

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { value: 1100, configurable: true, writable: true });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  document.body.style.cssText = "";
});

describe("expanded or collapsed", () => {
  it("follows the revealed window's width, not the hidden window's first one", () => {
    // The host creates the window hidden; the page's first render sees a narrow (or empty) view.
    Object.defineProperty(window, "innerWidth", { value: 200, configurable: true, writable: true });
    const props = sidebarProps([sidebarDoc("/w/a.txt")]);
    render(<Sidebar {...props} />);
    expect(form()).toBe("collapsed");
    setWindowWidth(1100);
    expect(form()).toBe("expanded");
    expect(screen.getByText("a")).toBeTruthy();
    expect(props.onCollapsedChange).toHaveBeenLastCalledWith(false);
  });

  it("shows the rail in a narrow window whatever was stored, and the stored choice again once wide", () => {
    localStorage.setItem(StorageKey.sidebarPinned, "1");
    render(<Sidebar {...sidebarProps([sidebarDoc("/w/a.txt")])} />);
    setWindowWidth(640);
    expect(form()).toBe("collapsed");
    expect(screen.getByTitle("Sidebar compact")).toBeTruthy();
    setWindowWidth(641);
    expect(form()).toBe("expanded");
  });

  it("toggles on the page event, keeps the choice and reports every change", () => {
    const props = sidebarProps([]);
    render(<Sidebar {...props} />);
    expect(props.onCollapsedChange).toHaveBeenCalledWith(false);
    act(() => void firePageEvent(PageEvent.toggleSidebar));
    expect(form()).toBe("collapsed");
    expect(localStorage.getItem(StorageKey.sidebarPinned)).toBe("0");
    expect(props.onCollapsedChange).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByTitle("Show sidebar"));
    expect(form()).toBe("expanded");
    expect(localStorage.getItem(StorageKey.sidebarPinned)).toBe("1");
  });
});

describe("resizing by the edge", () => {
  const handle = () => screen.getByRole("separator", { name: "Resize sidebar" });
  const nav = () => document.querySelector<HTMLElement>("[data-ql-sidebar]")!;

  it.each<[string, number[], string, string | null]>([
    ["a gesture ending at 150 pixels stores the minimum", [150], "expanded", "224"],
    ["a gesture ending at 380 pixels stores it", [300, 380], "expanded", "380"],
    ["a drag below 80 pixels collapses and keeps the last width applied", [200, 60], "collapsed", "224"],
    ["straight below 80 pixels collapses and stores nothing", [40], "collapsed", null],
  ])("%s", (_name, moves, after, stored) => {
    render(<Sidebar {...sidebarProps([])} />);
    pointer("pointerdown", handle(), { clientX: 256 });
    for (const x of moves) pointer("pointermove", window, { clientX: x });
    pointer("pointerup", window, { clientX: moves.at(-1) });
    expect(form()).toBe(after);
    expect(localStorage.getItem(StorageKey.sidebarWidth)).toBe(stored);
    expect(document.body.style.cursor).toBe("");
  });

  it.each<[string, string[], number]>([
    ["an arrow right widens it a step", ["ArrowRight"], 272],
    ["shift with an arrow takes bigger steps", ["End", "Shift+ArrowLeft"], 356],
    ["it stops at the narrowest and never collapses", ["ArrowLeft", "ArrowLeft", "ArrowLeft"], 224],
    ["home and end go to either bound", ["Home", "End"], 420],
    ["other keys leave it", ["a", "Enter"], 256],
  ])("from the keyboard on the focused edge: %s", (_name, keys, width) => {
    render(<Sidebar {...sidebarProps([])} />);
    handle().focus();
    for (const k of keys) {
      const [key, shift] = k.startsWith("Shift+") ? [k.slice(6), true] : [k, false];
      fireEvent.keyDown(handle(), { key, shiftKey: shift });
    }
    expect(form()).toBe("expanded");
    expect(nav().style.width).toBe(`${width}px`);
    expect(handle().getAttribute("aria-valuenow")).toBe(String(width));
    expect(localStorage.getItem(StorageKey.sidebarWidth)).toBe(width === 256 ? null : String(width));
  });

  it("opens at the stored width", () => {
    localStorage.setItem(StorageKey.sidebarWidth, "1000");
    render(<Sidebar {...sidebarProps([])} />);
    expect(nav().style.width).toBe("420px");
  });
});

describe("reordering by drag", () => {
  const docs = [sidebarDoc("/w/a.txt"), sidebarDoc("/w/b.txt"), sidebarDoc("/w/c.txt")];
  let restore: () => void = () => {};
  beforeEach(() => {
    // jsdom lays nothing out: rows are 32 pixels apart, b's row at 32..64.
    const rowAt = (y: number) => document.querySelectorAll("[data-ql-tab-path]")[Math.floor(y / 32)] ?? null;
    const spy = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const i = [...document.querySelectorAll("[data-ql-tab-path]")].indexOf(this);
      return { top: i * 32, height: 32, bottom: i * 32 + 32, left: 0, right: 200, width: 200 } as DOMRect;
    });
    Object.assign(document, { elementFromPoint: (_x: number, y: number) => rowAt(y) });
    restore = () => {
      spy.mockRestore();
      Reflect.deleteProperty(document, "elementFromPoint");
    };
  });
  afterEach(() => restore());

  it("drops a row after another, swallows the click that ends the drag, and restores selection", () => {
    const props = sidebarProps(docs);
    render(<Sidebar {...props} />);
    pointer("pointerdown", row("/w/a.txt"), { clientX: 50, clientY: 10 });
    pointer("pointermove", window, { clientX: 50, clientY: 52 });
    expect(document.body.style.userSelect).toBe("none");
    expect(row("/w/b.txt").dataset.qlTabDropPosition).toBe("after");
    expect(row("/w/a.txt").hasAttribute("data-ql-tab-dragging")).toBe(true);
    pointer("pointerup", window, { clientX: 50, clientY: 52 });
    fireEvent.click(row("/w/a.txt"));
    expect(props.onReorderTabs).toHaveBeenCalledWith("/w/a.txt", "/w/b.txt", "after");
    expect(props.onActivate).not.toHaveBeenCalled();
    expect(document.body.style.userSelect).toBe("");
  });

  it.each<[string, (target: Element) => void]>([
    ["a cancelled pointer", () => pointer("pointercancel", window, {})],
    ["the capture taken by a dialog", (t) => pointer("lostpointercapture", t, {})],
    ["the window losing focus", () => act(() => void window.dispatchEvent(new Event("blur")))],
  ])("ends without reordering on %s, and the page is selectable again", (_name, end) => {
    const props = sidebarProps(docs);
    render(<Sidebar {...props} />);
    const a = row("/w/a.txt");
    pointer("pointerdown", a, { clientX: 50, clientY: 10 });
    pointer("pointermove", window, { clientX: 50, clientY: 70 });
    expect(document.body.style.userSelect).toBe("none");
    end(a);
    expect(document.body.style.userSelect).toBe("");
    expect(row("/w/a.txt").hasAttribute("data-ql-tab-dragging")).toBe(false);
    pointer("pointerup", window, { clientX: 50, clientY: 70 });
    expect(props.onReorderTabs).not.toHaveBeenCalled();
  });

  it("treats a short press as a click", () => {
    const props = sidebarProps(docs);
    render(<Sidebar {...props} />);
    pointer("pointerdown", row("/w/c.txt"), { clientX: 50, clientY: 70 });
    pointer("pointermove", window, { clientX: 55, clientY: 75 });
    pointer("pointerup", window, { clientX: 55, clientY: 75 });
    fireEvent.click(row("/w/c.txt"));
    expect(props.onActivate).toHaveBeenCalledWith("/w/c.txt");
    expect(props.onReorderTabs).not.toHaveBeenCalled();
  });
});

describe("the list", () => {
  const five = ["a", "beta", "c", "d", "e"].map((n) => sidebarDoc(`/w/${n}.txt`));

  it("brings the filter at five documents, and an entered filter holds until cleared", () => {
    const { rerender } = render(<Sidebar {...sidebarProps(five.slice(0, 4))} />);
    expect(screen.queryByLabelText("Filter open documents")).toBeNull();
    rerender(<Sidebar {...sidebarProps(five)} />);
    fireEvent.change(screen.getByLabelText("Filter open documents"), { target: { value: "BET" } });
    expect(
      [...document.querySelectorAll<HTMLElement>("[data-ql-tab-path]")].map((r) => r.dataset.qlTabPath),
    ).toEqual(["/w/beta.txt"]);
    rerender(<Sidebar {...sidebarProps(five.filter((d) => d.path !== "/w/beta.txt"))} />);
    expect(screen.getByText("No matches.")).toBeTruthy();
  });

  it("marks a row unsaved when a document's state changes other than by its text", () => {
    // A Word document's or an image's unsaved state lives outside its text.
    const dirty = new Set<string>();
    const props = sidebarProps(five, { isDirty: (d) => dirty.has(d.path) });
    const { rerender } = render(<Sidebar {...props} dirtyState={[new Set(dirty)]} />);
    dirty.add("/w/c.txt");
    rerender(<Sidebar {...props} dirtyState={[new Set(dirty)]} />);
    expect(row("/w/c.txt").dataset.qlDirty).toBe("true");
    expect(row("/w/d.txt").dataset.qlDirty).toBe("false");
  });

  it.each([
    ["expanded", "1"],
    ["collapsed", "0"],
  ])("%s, typing in one document renders again only that document's row", (form, pinned) => {
    vi.useFakeTimers();
    localStorage.setItem(StorageKey.sidebarPinned, pinned);
    const store = createDocumentStore();
    const titleFor = vi.fn((d: OpenDocument) => d.displayName);
    const isDirty = (d: OpenDocument) => store.getEditSnapshot(d.path) !== undefined;
    const props = sidebarProps(five, { titleFor, isDirty, subscribeEdits: store.subscribeEdits });
    render(<Sidebar {...props} getEditSnapshot={store.getEditSnapshot} />);
    expect(document.querySelector<HTMLElement>("[data-ql-sidebar]")?.dataset.qlSidebar).toBe(form);
    titleFor.mockClear();
    for (const text of ["x", "xy", "xyz"]) store.writeEditsLive("/w/c.txt", text);
    act(() => void vi.advanceTimersByTime(EDIT_PAUSE_MS));
    expect(new Set(titleFor.mock.calls.map(([d]) => d.path))).toEqual(new Set(["/w/c.txt"]));
    expect(row("/w/c.txt").dataset.qlDirty).toBe("true");
    store.dispose();
    vi.useRealTimers();
  });

  it("closes on a middle click and on its ✕, and pins with its star", () => {
    const props = sidebarProps(five);
    render(<Sidebar {...props} />);
    fireEvent(row("/w/c.txt"), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    fireEvent.click(screen.getByLabelText("Close d"));
    fireEvent.click(screen.getByLabelText("Pin e"));
    expect(props.onClose).toHaveBeenNthCalledWith(1, "/w/c.txt");
    expect(props.onClose).toHaveBeenNthCalledWith(2, "/w/d.txt");
    expect(props.onTogglePin).toHaveBeenCalledWith("/w/e.txt");
    expect(props.onActivate).not.toHaveBeenCalled();
  });

  it("opens a tab's menu at the pointer and closes it once the chosen copy is done", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    try {
      render(<Sidebar {...sidebarProps(five)} />);
      fireEvent.contextMenu(row("/w/beta.txt"), { clientX: 30, clientY: 40 });
      const menu = screen.getByRole("menu", { name: "beta tab options" });
      expect(menu.textContent).toContain("Reveal in File Explorer");
      fireEvent.click(screen.getByRole("menuitem", { name: "Copy Folder Path" }));
      await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
      expect(writeText).toHaveBeenCalledWith("/w");
      // The menu plays its exit once the copy is done.
      expect(screen.getByRole("menu", { name: "beta tab options" })).toBeTruthy();
      await act(async () => void (await vi.advanceTimersByTimeAsync(80)));
      expect(screen.queryByRole("menu", { name: "beta tab options" })).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("says so when the desktop has no program to reveal a file in", async () => {
    desktop.reveal.mockRejectedValueOnce({
      code: "other",
      message: "Failed to find default application for content type ‘inode/directory’",
    });
    const toasts: Toast[] = [];
    const stop = subscribeToasts((t) => void toasts.push(t));
    try {
      render(<Sidebar {...sidebarProps(five)} />);
      fireEvent.contextMenu(row("/w/beta.txt"), { clientX: 30, clientY: 40 });
      await act(
        async () => void fireEvent.click(screen.getByRole("menuitem", { name: "Reveal in File Explorer" })),
      );
      expect(desktop.reveal).toHaveBeenCalledWith("/w/beta.txt");
      expect(toasts.map((t) => [t.message, t.kind])).toEqual([
        [
          "No file manager on this desktop could show “beta.txt” (Failed to find default application for content type ‘inode/directory’).",
          "error",
        ],
      ]);
    } finally {
      stop();
    }
  });

  it("lists at most twelve recent files", () => {
    const recents = Array.from({ length: 15 }, (_, i) => ({
      token: `known:${i}`,
      displayName: `r${i}.md`,
      format: "md",
    }));
    render(<Sidebar {...sidebarProps([], { recents })} />);
    fireEvent.click(screen.getByTitle("Recent documents"));
    expect(screen.getAllByTitle(/^r\d+\.md$/)).toHaveLength(12);
    expect(screen.getByText("Clear recent files")).toBeTruthy();
  });
});

describe("pop-overs and the keyboard", () => {
  it.each<[string, "expanded" | "collapsed", string, "menu" | "dialog", string]>([
    ["new or open", "expanded", "New or open document", "menu", "New or open document"],
    ["recent", "expanded", "Recent documents", "menu", "Recent documents"],
    ["appearance", "expanded", "Appearance", "dialog", "Appearance"],
    ["new or open on the rail", "collapsed", "New or open document", "menu", "New or open document"],
  ])(
    "the %s pop-over takes the focus, closes with Escape alone and gives the focus back",
    async (_name, shape, button, role, name) => {
      vi.useFakeTimers();
      try {
        localStorage.setItem(StorageKey.sidebarPinned, shape === "expanded" ? "1" : "0");
        render(
          <SettingsProvider>
            <Sidebar {...sidebarProps([sidebarDoc("/w/a.txt")])} />
          </SettingsProvider>,
        );
        const opener = screen.getByTitle(button);
        opener.focus();
        fireEvent.click(opener);
        const panel = screen.getByRole(role, { name });
        expect(panel.contains(document.activeElement)).toBe(true);
        const windowKeys = vi.fn();
        window.addEventListener("keydown", windowKeys);
        fireEvent.keyDown(document.activeElement!, { key: "Escape" });
        window.removeEventListener("keydown", windowKeys);
        await act(async () => void (await vi.advanceTimersByTimeAsync(80)));
        expect(screen.queryByRole(role, { name })).toBeNull();
        expect(document.activeElement).toBe(opener);
        // Escape ends at the pop-over: distraction-free reading, say, stays on.
        expect(windowKeys).not.toHaveBeenCalled();
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it.each([
    ["expanded", "1"],
    ["collapsed", "0"],
  ])("%s, the active tab's row is scrolled into view whenever another tab becomes active", (_f, pinned) => {
    localStorage.setItem(StorageKey.sidebarPinned, pinned);
    const scrolled: string[] = [];
    // The test page lays nothing out and has no scrolling of its own.
    HTMLElement.prototype.scrollIntoView = function (this: HTMLElement) {
      scrolled.push(this.dataset.qlTabPath ?? this.dataset.qlCollapsedTabRowPath ?? "?");
    };
    try {
      const forty = Array.from({ length: 40 }, (_, i) => sidebarDoc(`/w/doc${i}.txt`));
      const { rerender } = render(<Sidebar {...sidebarProps(forty, { activePath: "/w/doc39.txt" })} />);
      rerender(<Sidebar {...sidebarProps(forty, { activePath: "/w/doc20.txt" })} />);
      expect(scrolled).toEqual(["/w/doc39.txt", "/w/doc20.txt"]);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
    }
  });
});
