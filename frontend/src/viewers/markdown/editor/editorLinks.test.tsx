import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { installFakeHost, type FakeHost } from "../../../test/fakeHost";
import { PageEvent, listenPageEvent } from "../../../keysAndEvents";
import { useFakeTimersForUi, useRealTimersForUi } from "../../../test/fakeTimers";
import { documentHeadings } from "../headings";
import { MarkdownHybridEditor } from "./MarkdownHybridEditor";
import { scrollToAnchor } from "../render/MarkdownLink";

document.elementFromPoint ??= () => null;
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let host: FakeHost | null = null;
beforeEach(useFakeTimersForUi);
afterEach(() => {
  cleanup();
  useRealTimersForUi();
  host?.uninstall();
  host = null;
});

const README = [
  "- [Getting started](#usage)",
  "- [Install](#install)",
  "",
  "See [the site](https://w.example/p), [notes](docs/notes.md) and [mail](mailto:a@b.example).",
  "",
  '## <a name="usage"></a>Getting started',
  "",
  "## Install",
  "",
].join("\n");

describe("links in editable text", () => {
  test("Ctrl+click follows a link of a paragraph; a plain click leaves it to editing", async () => {
    host = installFakeHost({
      answers: { grant_relative_file: (a: { rel: string }) => `/docs/${a.rel}`, open_external: null },
    });
    const opened = vi.fn();
    const tabs: unknown[] = [];
    const stop = listenPageEvent(PageEvent.openUrlTab, (d) => tabs.push(d));
    const r = render(
      <MarkdownHybridEditor
        text={README}
        onChange={() => {}}
        documentPath="/docs/readme.md"
        onOpenPath={opened}
      />,
    );
    const link = (text: string) =>
      [...r.container.querySelectorAll<HTMLAnchorElement>("p a")].find((a) => a.textContent === text)!;
    expect(link("the site").title).toBe("Ctrl+Click to follow link");
    fireEvent.click(link("the site"));
    expect(tabs).toEqual([]);
    fireEvent.click(link("the site"), { ctrlKey: true });
    expect(tabs).toEqual(["https://w.example/p"]);
    fireEvent.click(link("notes"), { ctrlKey: true });
    fireEvent.click(link("mail"), { metaKey: true });
    await act(() => host!.settle());
    expect(opened).toHaveBeenCalledWith("/docs/docs/notes.md");
    expect(host.callsOf("open_external")).toEqual([{ url: "mailto:a@b.example" }]);
    stop();
  });

  test("a Contents entry goes to its heading, named by an id or an anchor in it", () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    const r = render(
      <MarkdownHybridEditor text={README} onChange={() => {}} documentPath="/docs/readme.md" />,
    );
    act(() => vi.advanceTimersByTime(500));
    const entries = [...r.container.querySelectorAll<HTMLAnchorElement>("li a")];
    fireEvent.click(entries[0]);
    fireEvent.click(entries[1]);
    expect(scrolled).toEqual(["usage", "install"]);
  });

  test("a Contents entry goes to its heading also before that block has come near the view", () => {
    // As on screen: a protected block far below is not drawn yet, and its source stands in.
    const Observer = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      const scrolled: string[] = [];
      Element.prototype.scrollIntoView = function (this: Element) {
        scrolled.push(this.id);
      };
      const r = render(
        <MarkdownHybridEditor text={README} onChange={() => {}} documentPath="/docs/readme.md" />,
      );
      act(() => vi.advanceTimersByTime(500));
      expect(r.container.querySelector('[id="usage"]')).toBeNull();
      fireEvent.click(r.container.querySelector<HTMLAnchorElement>("li a")!);
      expect(scrolled).toEqual(["usage"]);
    } finally {
      globalThis.IntersectionObserver = Observer;
    }
  });
});

describe("the scroll to an in-page target", () => {
  test("puts the target back at the top when blocks drawn on the way moved it, until the user scrolls", () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const runFrames = (n: number) => {
      for (let i = 0; i < n; i++) frames.splice(0).forEach((cb) => cb(0));
    };
    try {
      const heading = document.createElement("h2");
      heading.id = "usage";
      document.body.append(heading);
      let top = 0;
      heading.getBoundingClientRect = () => new DOMRect(0, top, 100, 20);
      const scrolls: ScrollIntoViewOptions[] = [];
      heading.scrollIntoView = (o?: boolean | ScrollIntoViewOptions) => {
        scrolls.push(o as ScrollIntoViewOptions);
        top = 0;
      };
      expect(scrollToAnchor("#usage", null)).toBe(true);
      expect(scrolls).toEqual([{ block: "start", behavior: "smooth" }]);
      // Blocks above were drawn as the scroll passed them: the heading came to rest lower down.
      top = 340;
      runFrames(10);
      expect(scrolls.slice(1)).toEqual([{ block: "start" }]);
      expect(top).toBe(0);
      // Once the user scrolls, it is left where the user puts it.
      window.dispatchEvent(new WheelEvent("wheel"));
      top = 500;
      runFrames(10);
      expect(scrolls).toHaveLength(2);
      heading.remove();
    } finally {
      raf.mockRestore();
    }
  });
});

describe("heading ids", () => {
  test("raw HTML in a heading gives nothing to its id", () => {
    expect(
      documentHeadings('## <a name="usage"></a>Getting started\n\n## <b>Bold</b> move\n').map((h) => h.id),
    ).toEqual(["getting-started", "bold-move"]);
  });
});
