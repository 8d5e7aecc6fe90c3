import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StorageKey } from "../../keysAndEvents";
import { Sidebar } from "./Sidebar";
import { sidebarDoc, sidebarProps } from "../../test/sidebarFixture";

const docs = ["a", "b", "c"].map((n) => sidebarDoc(`/w/${n}.txt`));
const holder = (n: string) =>
  document.querySelector<HTMLElement>(`[data-ql-collapsed-tab-row-path="/w/${n}.txt"]`)!;
const rowButton = (n: string) => document.querySelector<HTMLElement>(`[data-ql-tab-path="/w/${n}.txt"]`)!;
const shownFor = () =>
  document.querySelector<HTMLElement>("[data-ql-collapsed-close-zone]")?.dataset.qlCollapsedClosePath ?? null;
const closeButton = () => screen.getByRole("button", { name: /from sidebar$/ });
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

function mountRail(extra = {}) {
  const props = sidebarProps(docs, extra);
  const view = render(<Sidebar {...props} />);
  return { props, ...view };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.setItem(StorageKey.sidebarPinned, "0");
  Object.defineProperty(window, "innerWidth", { value: 1100, configurable: true, writable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("the rail's floating close button", () => {
  it("follows hover, and goes 60 ms after the pointer leaves unless it comes back", () => {
    mountRail();
    fireEvent.pointerEnter(holder("a"));
    expect(shownFor()).toBe("/w/a.txt");
    fireEvent.pointerLeave(holder("a"));
    wait(59);
    fireEvent.pointerEnter(document.querySelector("[data-ql-collapsed-close-zone]")!);
    wait(100);
    expect(shownFor()).toBe("/w/a.txt");
    fireEvent.pointerEnter(holder("b"));
    expect(shownFor()).toBe("/w/b.txt");
    fireEvent.pointerLeave(holder("b"));
    wait(60);
    expect(shownFor()).toBeNull();
  });

  it("stays with the focused row while the pointer hovers others", () => {
    mountRail();
    act(() => rowButton("a").focus());
    expect(shownFor()).toBe("/w/a.txt");
    fireEvent.pointerEnter(holder("c"));
    expect(shownFor()).toBe("/w/a.txt");
  });

  it("is reached with Tab from its row and closes that document with Enter", () => {
    const { props } = mountRail();
    act(() => rowButton("b").focus());
    fireEvent.keyDown(rowButton("b"), { key: "Tab" });
    expect(document.activeElement).toBe(closeButton());
    wait(1);
    fireEvent.pointerEnter(holder("c"));
    expect(shownFor()).toBe("/w/b.txt");
    fireEvent.keyDown(closeButton(), { key: "Enter" });
    expect(props.onClose).toHaveBeenCalledWith("/w/b.txt");
    expect(shownFor()).toBeNull();
  });

  it("hides on Escape and hands the focus back to its row", () => {
    mountRail();
    act(() => rowButton("a").focus());
    fireEvent.keyDown(rowButton("a"), { key: "Tab" });
    fireEvent.keyDown(closeButton(), { key: "Escape" });
    expect(shownFor()).toBeNull();
    expect(document.activeElement).toBe(rowButton("a"));
  });

  it("closes on the press itself and keeps the click from what lies beneath", () => {
    const { props } = mountRail();
    const beneath = vi.fn();
    document.body.addEventListener("click", beneath);
    fireEvent.pointerEnter(holder("c"));
    fireEvent.pointerDown(closeButton(), { button: 0 });
    fireEvent.click(document.body);
    expect(props.onClose).toHaveBeenCalledWith("/w/c.txt");
    expect(beneath).not.toHaveBeenCalled();
    document.body.removeEventListener("click", beneath);
  });

  it.each<[string, (view: ReturnType<typeof mountRail>) => void]>([
    ["the window is resized", () => act(() => void window.dispatchEvent(new Event("resize")))],
    ["the rail scrolls", () => fireEvent.scroll(document.querySelector("[data-ql-sidebar] [role='list']")!)],
    ["the sidebar expands", () => fireEvent.click(screen.getByTitle("Show sidebar"))],
    [
      "its document is closed elsewhere",
      ({ rerender, props }) =>
        rerender(<Sidebar {...props} openDocs={docs.filter((d) => d.path !== "/w/a.txt")} />),
    ],
  ])("goes when %s", (_name, happen) => {
    const view = mountRail();
    fireEvent.pointerEnter(holder("a"));
    expect(shownFor()).toBe("/w/a.txt");
    happen(view);
    expect(shownFor()).toBeNull();
    expect(view.props.onClose).not.toHaveBeenCalled();
  });
});
