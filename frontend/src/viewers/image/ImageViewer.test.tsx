import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { OpenDocument } from "../../hostBridge";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import ImageViewer, { TEXT, type ImageViewerProps } from "./ImageViewer";
import { renderImageExport } from "./imageExport";

// The export draws on a canvas, which the test page has not: it answers with the edit it was given.
vi.mock("./imageExport", async (actual) => ({
  ...(await actual<typeof import("./imageExport")>()),
  renderImageExport: vi.fn(async () => ({ buffer: new ArrayBuffer(0), extension: "png", mime: "image/png" })),
}));
// Nor can the text layers' canvas draw here; the text panel's field is what these tests type into.
vi.mock("./FabricTextOverlay", () => ({ FabricTextOverlay: () => null }));

// Images here are "img://{width}x{height}": they load at once with that natural size.
const RealImage = globalThis.Image;
function fakeImage(): HTMLImageElement {
  const img = document.createElement("img");
  let size = { w: 0, h: 0 };
  Object.defineProperty(img, "naturalWidth", { get: () => size.w });
  Object.defineProperty(img, "naturalHeight", { get: () => size.h });
  Object.defineProperty(img, "decode", { value: () => Promise.resolve() });
  Object.defineProperty(img, "src", {
    set(v: string) {
      const m = /^img:\/\/(\d+)x(\d+)$/.exec(v);
      queueMicrotask(() => {
        if (!m) return img.onerror?.(new Event("error"));
        size = { w: Number(m[1]), h: Number(m[2]) };
        img.onload?.(new Event("load"));
      });
    },
  });
  return img;
}

const FRAME = { width: 800, height: 600 };
let host: FakeHost;

beforeEach(() => {
  globalThis.Image = fakeImage as unknown as typeof Image;
  globalThis.ResizeObserver = class {
    constructor(private cb: ResizeObserverCallback) {}
    observe() {
      this.cb([], this as unknown as ResizeObserver);
    }
    disconnect() {}
    unobserve() {}
  };
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const big = this.hasAttribute("data-ql-image-stage");
    return {
      x: 0,
      y: 0,
      left: 0,
      top: 0,
      right: 0,
      bottom: 0,
      width: big ? FRAME.width : 0,
      height: big ? FRAME.height : 0,
      toJSON() {},
    };
  });
  host = installFakeHost({ answers: { list_sibling_images: ["/p/a.png", "/p/b.png", "/p/c.png"] } });
});
afterEach(() => {
  cleanup();
  globalThis.Image = RealImage;
  vi.restoreAllMocks();
  host.uninstall();
});

const doc = (path: string, assetUrl?: string): OpenDocument => ({
  path,
  displayName: path.split("/").pop() ?? path,
  format: "image",
  content: "",
  assetUrl,
  lossy: false,
  encoding: "binary",
  fingerprint: { mtimeMs: 1, size: 1 },
});

async function show(props: Partial<ImageViewerProps> & { src?: string } = {}) {
  const onChange = vi.fn();
  const registerSave = vi.fn();
  const onOpenSibling = vi.fn();
  const view = render(
    <ImageViewer
      doc={doc("/p/b.png", props.src ?? "img://40x30")}
      onChange={onChange}
      registerSave={registerSave}
      onOpenSibling={onOpenSibling}
      {...props}
    />,
  );
  await act(() => host.settle());
  const stage = () => view.container.querySelector("[data-ql-image-stage]") as HTMLElement;
  const box = () => view.container.querySelector("[data-ql-image-stage-box]") as HTMLElement;
  const tool = (title: string) => fireEvent.mouseDown(screen.getByTitle(title), { button: 0 });
  return { ...view, onChange, registerSave, onOpenSibling, stage, box, tool };
}

describe("image viewer", () => {
  test("without a source it says so", async () => {
    const v = await show({ doc: doc("/p/x.png") });
    expect(v.container.textContent).toContain(TEXT.noImage);
  });

  test("an image shows its size, registers its saver and pages among its siblings", async () => {
    const v = await show();
    expect(v.container.querySelector("[data-ql-image-size-badge]")?.textContent).toBe("40 × 30");
    expect(v.registerSave).toHaveBeenLastCalledWith(expect.any(Function));
    expect(v.container.querySelector("[data-ql-image-counter]")?.textContent).toBe("2 / 3");
    fireEvent.click(screen.getByTitle("Next image"));
    expect(v.onOpenSibling).toHaveBeenLastCalledWith("/p/b.png", "/p/c.png");
    v.unmount();
    expect(v.registerSave).toHaveBeenLastCalledWith(null);
  });

  test.each<[string, [number, number][], string[]]>([
    ["59 units do not page", [[59, 0]], []],
    ["60 page once", [[60, 0]], ["/p/c.png"]],
    [
      "a swipe that goes on within the pause pages once",
      [
        [60, 0],
        [60, 100],
        [60, 310],
      ],
      ["/p/c.png"],
    ],
    [
      "after the pause the next swipe pages again",
      [
        [60, 0],
        [60, 330],
      ],
      ["/p/c.png", "/p/c.png"],
    ],
    [
      "small deltas add up",
      [
        [30, 0],
        [29, 10],
        [1, 20],
      ],
      ["/p/c.png"],
    ],
    ["leftwards goes back", [[-70, 0]], ["/p/a.png"]],
  ])("sideways wheel: %s", async (_, events, pages) => {
    let clock = 1000;
    const v = await show({ now: () => clock });
    for (const [deltaX, at] of events) {
      clock = 1000 + at;
      fireEvent.wheel(v.stage(), { deltaX, deltaY: 0 });
    }
    expect(v.onOpenSibling.mock.calls.map((c) => c[1])).toEqual(pages);
  });

  test("a vertical wheel zooms instead of paging", async () => {
    const v = await show({ src: "img://4000x3000" });
    const zoom = () => (screen.getByLabelText("Zoom percent") as HTMLSelectElement).title;
    expect(zoom()).toBe("Zoom 20%");
    fireEvent.wheel(v.stage(), { deltaX: 0, deltaY: -400, clientX: 400, clientY: 300 });
    expect(zoom()).toBe(`Zoom ${Math.round(0.2 * Math.exp(0.6) * 100)}%`);
    expect(v.onOpenSibling).not.toHaveBeenCalled();
  });

  test("undo after a turn restores it and marks the document changed again", async () => {
    const v = await show();
    v.tool("Rotate right");
    expect(v.box().style.transform).toContain("rotate(90deg)");
    v.tool("Undo last edit");
    expect(v.box().style.transform).toContain("rotate(0deg)");
    expect(v.onChange).toHaveBeenCalledTimes(2);
    v.tool("Redo edit");
    expect(v.box().style.transform).toContain("rotate(90deg)");
    expect(v.onChange).toHaveBeenCalledTimes(3);
  });

  test("applying the crop that is already applied adds no undo step", async () => {
    const v = await show();
    v.tool("Crop");
    v.tool("Apply crop");
    expect(v.onChange).toHaveBeenCalledTimes(1);
    expect(v.container.querySelector("[data-ql-image-size-badge]")?.textContent).toBe("33 × 25");
    v.tool("Crop");
    v.tool("Apply crop");
    expect(v.onChange).toHaveBeenCalledTimes(1);
    v.tool("Undo last edit");
    expect(v.container.querySelector("[data-ql-image-size-badge]")?.textContent).toBe("40 × 30");
  });

  test("the export size counts only a valid entry, taken on Enter or when the field is left", async () => {
    const v = await show();
    v.tool("Export size");
    fireEvent.change(screen.getByLabelText("Export size mode"), { target: { value: "width" } });
    expect(v.onChange).toHaveBeenCalledTimes(1);
    const field = screen.getByLabelText("Export size value") as HTMLInputElement;
    expect(field.value).toBe("1200");
    for (const entry of ["", "0", "-5"]) {
      fireEvent.change(field, { target: { value: entry } });
      fireEvent.blur(field);
      expect(field.value).toBe("1200");
    }
    expect(v.onChange).toHaveBeenCalledTimes(1);
    fireEvent.change(field, { target: { value: "32001" } });
    expect(v.onChange).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("32000");
    expect(v.onChange).toHaveBeenCalledTimes(2);
  });

  test("reset asks only when there is an edit, and declining keeps it", async () => {
    const confirm = vi.fn(() => false);
    const v = await show({ confirm });
    v.tool("Reset edits and view");
    expect(confirm).not.toHaveBeenCalled();
    expect(v.onChange).not.toHaveBeenCalled();
    v.tool("Flip horizontal");
    v.tool("Reset edits and view");
    expect(confirm).toHaveBeenCalledWith("Reset all image edits?");
    expect(v.box().style.transform).toContain("scaleX(-1)");
    confirm.mockReturnValue(true);
    v.tool("Reset edits and view");
    expect(v.box().style.transform).toContain("scaleX(1)");
    expect(v.onChange).toHaveBeenCalledTimes(2);
  });

  describe("typing into a text layer", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
    afterEach(() => vi.useRealTimers());

    /** Types into the field a key at a time, as the engine reports each key. */
    const typeInto = (field: HTMLInputElement, from: string, text: string) => {
      for (let i = 1; i <= text.length; i++)
        fireEvent.change(field, { target: { value: from + text.slice(0, i) } });
    };
    const layerText = async (v: Awaited<ReturnType<typeof show>>) => {
      const saver = v.registerSave.mock.calls.at(-1)![0] as (f: string) => Promise<unknown>;
      await saver("png");
      return vi
        .mocked(renderImageExport)
        .mock.calls.at(-1)![1]
        .text.map((l) => l.text);
    };

    test("the field keeps up, the document counts as changed at a word's first key, and a save takes all of it", async () => {
      const v = await show({ readSource: async () => new Uint8Array() });
      v.tool("Add text");
      const field = screen.getByLabelText("Text") as HTMLInputElement;
      const told = v.onChange.mock.calls.length;
      typeInto(field, "", "Hello there");
      expect(field.value).toBe("Hello there");
      // The workspace hears of the change once a word, not at every key.
      expect(v.onChange.mock.calls.length - told).toBe(2);
      // A save right after the last key, before any pause, writes the whole text.
      expect(await layerText(v)).toEqual(["Hello there"]);
    });

    test("one undo step per word or pause, not per key", async () => {
      const v = await show({ readSource: async () => new Uint8Array() });
      v.tool("Add text");
      const field = screen.getByLabelText("Text") as HTMLInputElement;
      typeInto(field, "", "Hello there");
      v.tool("Undo last edit");
      expect(field.value).toBe("Hello ");
      typeInto(field, "Hello ", "you");
      act(() => void vi.advanceTimersByTime(1000));
      typeInto(field, "Hello you", "!");
      v.tool("Undo last edit");
      expect(field.value).toBe("Hello you");
      v.tool("Undo last edit");
      expect(field.value).toBe("Hello ");
      v.tool("Undo last edit");
      expect(field.value).toBe("Text");
    });
  });

  test("an image above the edit cap opens for viewing with editing off and the reason shown", async () => {
    const v = await show({ src: "img://10000x6000" });
    expect(v.container.querySelector("[data-ql-image-edit-off]")?.textContent).toContain("60,000,000");
    expect((screen.getByTitle("Crop") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTitle("Zoom in") as HTMLButtonElement).disabled).toBe(false);
    expect(v.registerSave).not.toHaveBeenCalledWith(expect.any(Function));
  });
});
