import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { FileBadge } from "./FileBadge";
import { LiveTitle } from "./LiveTitle";
import { MenuItem, PopoverMenu } from "./Menus";
import { TitleBar } from "./TitleBar";
import { Toaster } from "./Toaster";
import { showToast } from "./toasts";
import type { OpenDocument } from "../hostBridge";

let host: FakeHost | null = null;
afterEach(() => {
  cleanup();
  host?.uninstall();
  host = null;
  vi.useRealTimers();
});

const doc = (path: string, format = "txt"): OpenDocument =>
  ({
    path,
    displayName: path,
    format,
    content: "",
    lossy: false,
    encoding: "UTF-8",
    fingerprint: { mtimeMs: 0, size: 0 },
  }) as OpenDocument;

describe("the title bar", () => {
  it("minimises, maximises and closes the window through the host, and drags from its empty part", () => {
    host = installFakeHost({
      answers: {
        "shell:window.minimize": null,
        "shell:window.toggleMaximize": null,
        "shell:window.close": null,
        "shell:window.startDrag": null,
      },
    });
    render(<TitleBar doc={doc("/w/notes.md", "md")} title="notes.md" />);
    expect(screen.getByText("notes.md")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Minimize"));
    fireEvent.click(screen.getByLabelText("Maximize"));
    fireEvent.click(screen.getByLabelText("Close"));
    const bar = document.querySelector("[data-ql-titlebar]")!;
    fireEvent.mouseDown(bar, { button: 0, screenX: 100, screenY: 10 });
    fireEvent.mouseMove(bar, { buttons: 1, screenX: 101, screenY: 10 });
    expect(host.callNames()).not.toContain("shell:window.startDrag");
    fireEvent.mouseMove(bar, { buttons: 1, screenX: 110, screenY: 12 });
    fireEvent.mouseMove(bar, { buttons: 1, screenX: 140, screenY: 12 });
    fireEvent.doubleClick(bar, { button: 0 });
    // A press on a window button never moves the window.
    fireEvent.mouseDown(screen.getByLabelText("Close"), { button: 0, screenX: 0, screenY: 0 });
    fireEvent.mouseMove(bar, { buttons: 1, screenX: 90, screenY: 90 });
    expect(host.callNames()).toEqual([
      "shell:window.minimize",
      "shell:window.toggleMaximize",
      "shell:window.close",
      "shell:window.startDrag",
      "shell:window.toggleMaximize",
    ]);
  });

  it("draws no window buttons outside the desktop host", () => {
    host = installFakeHost({ desktop: false });
    render(<TitleBar doc={null} title="Quillet" />);
    expect(screen.queryByLabelText("Minimize")).toBeNull();
  });

  it("follows the edits of an untitled document", () => {
    const listeners = new Set<() => void>();
    let text = "";
    const props = {
      doc: doc("untitled:1"),
      compute: () => text.split(" ").slice(0, 2).join(" ") || "Untitled",
      subscribeEdits: (_: string, cb: () => void) => {
        listeners.add(cb);
        return () => void listeners.delete(cb);
      },
      getEditSnapshot: () => text,
    };
    render(<LiveTitle {...props} />);
    expect(screen.getByText("Untitled")).toBeTruthy();
    act(() => {
      text = "Grocery list for Monday";
      for (const l of listeners) l();
    });
    expect(screen.getByText("Grocery list")).toBeTruthy();
  });
});

describe("shared pieces", () => {
  it("draws a four-letter badge as a grid and others as a column", () => {
    render(
      <>
        <FileBadge format="docx" path="/w/a.docx" />
        <FileBadge format="md" path="/w/a.md" size={24} />
      </>,
    );
    const docx = screen.getByRole("img", { name: "DOCX file" });
    expect(docx.style.display).toBe("grid");
    expect(docx.style.height).toBe("23px");
    const md = screen.getByRole("img", { name: "MD file" });
    expect(md.style.flexDirection).toBe("column");
  });

  it("closes a pop-over menu once, after its exit", () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    render(
      <PopoverMenu onClose={onClose}>
        <MenuItem onClick={() => {}}>Copy</MenuItem>
      </PopoverMenu>,
    );
    const layer = document.querySelector("[data-ql-menu-layer]")!;
    fireEvent.click(screen.getByRole("menuitem"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(layer);
    fireEvent.click(layer);
    expect(screen.getByRole("menu").className).toContain("ql-pop-exit");
    act(() => void vi.advanceTimersByTime(79));
    expect(onClose).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("shows at most four toasts and lets them go after their time", () => {
    vi.useFakeTimers();
    render(<Toaster />);
    act(() => {
      for (let i = 1; i <= 5; i++) showToast(`toast ${i}`);
      showToast("failed", "error");
    });
    expect(screen.queryByText("toast 1")).toBeNull();
    expect(screen.queryByText("toast 2")).toBeNull();
    expect(screen.getAllByText(/^toast|failed/)).toHaveLength(4);
    expect(screen.getByRole("alert").textContent).toContain("failed");
    act(() => void vi.advanceTimersByTime(3000 + 150));
    expect(screen.queryByText("toast 5")).toBeNull();
    expect(screen.getByText("failed")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss notification"));
    act(() => void vi.advanceTimersByTime(150));
    expect(screen.queryByText("failed")).toBeNull();
  });

  it("keeps a sticky toast until it is dismissed", () => {
    vi.useFakeTimers();
    render(<Toaster />);
    act(() => void showToast("nothing will be kept", "error", { sticky: true }));
    act(() => void vi.advanceTimersByTime(60_000));
    expect(screen.getByRole("alert").textContent).toContain("nothing will be kept");
    fireEvent.click(screen.getByLabelText("Dismiss notification"));
    act(() => void vi.advanceTimersByTime(150));
    expect(screen.queryByText("nothing will be kept")).toBeNull();

    // Its one action runs once, and the toast goes with it.
    const run = vi.fn();
    act(
      () =>
        void showToast("loop.html was stopped", "error", {
          sticky: true,
          action: { label: "Open loop.html again", run },
        }),
    );
    fireEvent.click(screen.getByText("Open loop.html again"));
    act(() => void vi.advanceTimersByTime(150));
    expect(run).toHaveBeenCalledOnce();
    expect(screen.queryByText("loop.html was stopped")).toBeNull();
  });
});
