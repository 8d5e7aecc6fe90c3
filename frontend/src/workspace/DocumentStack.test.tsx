import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OpenDocument } from "../hostBridge";
import { useRenderedPaths } from "./DocumentStack";

const doc = (path: string) => ({ path }) as OpenDocument;

describe("useRenderedPaths", () => {
  let frames: FrameRequestCallback[] = [];
  const nextFrame = () =>
    act(() => {
      const due = frames;
      frames = [];
      due.forEach((f) => f(0));
    });
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("renders the page's first document at once, and a later one only after the tab's change is painted", () => {
    const { result, rerender } = renderHook(
      ({ active, open }: { active: string | null; open: OpenDocument[] }) => useRenderedPaths(active, open),
      { initialProps: { active: null as string | null, open: [] as OpenDocument[] } },
    );
    expect([...result.current]).toEqual([]);

    rerender({ active: "/w/a.txt", open: [doc("/w/a.txt")] });
    expect([...result.current]).toEqual(["/w/a.txt"]);

    rerender({ active: "/w/b.txt", open: [doc("/w/a.txt"), doc("/w/b.txt")] });
    expect([...result.current]).toEqual(["/w/a.txt"]);
    nextFrame();
    expect([...result.current]).toEqual(["/w/a.txt"]);
    nextFrame();
    expect([...result.current].sort()).toEqual(["/w/a.txt", "/w/b.txt"]);
  });

  it("makes the first document wait for a frame while the page has no size yet", () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(0);
    const { result } = renderHook(() => useRenderedPaths("/w/a.pdf", [doc("/w/a.pdf")]));
    expect([...result.current]).toEqual([]);
    nextFrame();
    nextFrame();
    expect([...result.current]).toEqual(["/w/a.pdf"]);
  });

  it("makes the first document wait like any other once its tab has closed", () => {
    const { result, rerender } = renderHook(
      ({ active, open }: { active: string | null; open: OpenDocument[] }) => useRenderedPaths(active, open),
      { initialProps: { active: "/w/a.txt" as string | null, open: [doc("/w/a.txt")] } },
    );
    expect([...result.current]).toEqual(["/w/a.txt"]);
    rerender({ active: null, open: [] });
    rerender({ active: "/w/a.txt", open: [doc("/w/a.txt")] });
    expect([...result.current]).toEqual([]);
    nextFrame();
    nextFrame();
    expect([...result.current]).toEqual(["/w/a.txt"]);
  });
});
