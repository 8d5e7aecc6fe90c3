import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StorageKey } from "../keysAndEvents";
import { createSettingsStore } from "../settings";
import { SettingsProvider } from "../SettingsProvider";
import { installFakeHost, workspaceStartAnswers, type FakeHost } from "../test/fakeHost";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useFakeTimersForUi, useRealTimersForUi } from "../test/fakeTimers";
import { openUrlSubmission } from "./WorkspaceDialogs";
import { Workspace } from "./Workspace";

let host: FakeHost | null = null;
afterEach(() => {
  cleanup();
  useRealTimersForUi();
  host?.uninstall();
  host = null;
  localStorage.clear();
});

const FILE = "/w/notes.md";

async function mountWorkspace(launch: string[] = []) {
  host = installFakeHost({
    answers: {
      ...workspaceStartAnswers(launch),
      save_session: null,
      read_document: ({ path }: Record<string, unknown>) => ({
        path,
        content: "# hi",
        encoding: "UTF-8",
        lossy: false,
        mtime_ms: 1,
        size: 4,
      }),
      open_linked_document: ({ target }: Record<string, unknown>) => target,
    },
  });
  const store = createSettingsStore({ fetchHost: async () => ({ kind: "absent" }), writeHost: () => {} });
  render(
    <SettingsProvider store={store}>
      <Workspace />
    </SettingsProvider>,
  );
  await act(() => host!.settle());
  return store;
}

const key = (init: KeyboardEventInit, target: EventTarget = document.activeElement ?? window) =>
  act(
    () =>
      void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })),
  );

// A Modal closes 80 ms after Escape; the fake clock runs that out.
const escape = () => {
  key({ key: "Escape", code: "Escape" });
  act(() => void vi.advanceTimersByTime(100));
};

// Plain selectors: role queries walk the whole workspace for accessible names, which is slow under load.
const dialogNamed = (label: string) => document.querySelector(`[aria-modal="true"][aria-label="${label}"]`);
const inputNamed = (label: string) =>
  document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const tabCount = () => document.querySelectorAll("[data-ql-tab-path]").length;

describe("the workspace's dialogs", () => {
  it.each([
    ["the palette", { key: "P", code: "KeyP", ctrlKey: true, shiftKey: true }, "Command palette"],
    ["the shortcuts help", { key: "?", code: "Slash", shiftKey: true }, "Keyboard shortcuts"],
  ])(
    "%s opens from its key, owns the keyboard, closes with Escape and gives the focus back",
    async (_n, press, label) => {
      await mountWorkspace([FILE]);
      useFakeTimersForUi();
      const before = document.querySelector<HTMLElement>("[data-ql-tab-path]")!;
      before.focus();
      key(press, window);
      expect(dialogNamed(label)).toBeTruthy();
      const tabs = tabCount();
      // The window's shortcuts leave the documents behind the dialog alone.
      key({ key: "n", code: "KeyN", ctrlKey: true });
      key({ key: "w", code: "KeyW", ctrlKey: true });
      expect(tabCount()).toBe(tabs);
      escape();
      expect(dialogNamed(label)).toBeNull();
      expect(document.activeElement).toBe(before);
      // Nothing is left behind: the keys work again and Escape reaches distraction-free mode.
      key({ key: "F", code: "KeyF", ctrlKey: true, shiftKey: true }, window);
      expect(document.querySelector("[data-ql-titlebar]")).toBeNull();
      key({ key: "Escape", code: "Escape" }, window);
      expect(document.querySelector("[data-ql-titlebar]")).toBeTruthy();
    },
  );

  it("closes the palette with its own key pressed in its field; another dialog keeps that key from opening it", async () => {
    await mountWorkspace([FILE]);
    const palette = { key: "P", code: "KeyP", ctrlKey: true, shiftKey: true };
    key(palette, window);
    const field = screen.getByRole("textbox", { name: "Go to a file or run a command…" });
    expect(document.activeElement).toBe(field);
    key(palette, field);
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
    // The keyboard is the workspace's again.
    const tabs = tabCount();
    key({ key: "n", code: "KeyN", ctrlKey: true }, window);
    await act(() => host!.settle());
    expect(tabCount()).toBe(tabs + 1);

    key({ key: "?", code: "Slash", shiftKey: true }, window);
    key(palette);
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
  });

  it('runs the palette\'s best match for "sv" with Enter: Save', async () => {
    await mountWorkspace([FILE]);
    key({ key: "P", code: "KeyP", ctrlKey: true, shiftKey: true }, window);
    const field = inputNamed("Go to a file or run a command…");
    fireEvent.change(field, { target: { value: "sv" } });
    const options = [...document.querySelectorAll("[data-ql-palette-item]")].map((o) => o.textContent);
    expect(options[0]).toContain("Save");
    expect(options[1]).toContain("Save As…");
    fireEvent.change(field, { target: { value: "zzzz" } });
    expect(screen.getByText("No matches.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "new text" } });
    key({ key: "Enter", code: "Enter" }, field);
    await act(() => host!.settle());
    expect(dialogNamed("Command palette")).toBeNull();
    expect(document.querySelectorAll("[data-ql-tab-path^='untitled:']")).toHaveLength(1);
  });

  it("opens a typed address in a tab and remembers it; refuses what is neither address nor path", async () => {
    await mountWorkspace();
    fireEvent.click(screen.getByText("Open URL…"));
    const field = inputNamed("URL or file path");
    fireEvent.change(field, { target: { value: "not an address" } });
    key({ key: "Enter", code: "Enter" }, field);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "Enter a URL, localhost preview, bare domain, or local file path.",
    );
    fireEvent.change(field, { target: { value: "localhost:5173" } });
    expect(document.querySelector('[role="alert"]')).toBeNull();
    key({ key: "Enter", code: "Enter" }, field);
    await act(() => host!.settle());
    expect(dialogNamed("Open URL")).toBeNull();
    expect(JSON.parse(localStorage.getItem(StorageKey.recentUrls)!)).toEqual(["localhost:5173"]);
    expect(document.querySelector("[data-ql-tab-path^='web:']")).toBeTruthy();
  });

  it("opens a typed Markdown path as a file, and lists recent addresses as buttons", async () => {
    localStorage.setItem(StorageKey.recentUrls, JSON.stringify(["https://example.org/"]));
    await mountWorkspace();
    fireEvent.click(screen.getByText("Open URL…"));
    const buttons = () => [...document.querySelectorAll("[aria-modal] button")];
    expect(buttons().some((b) => b.textContent === "https://example.org/")).toBe(true);
    const field = inputNamed("URL or file path");
    fireEvent.change(field, { target: { value: `  ${FILE} ` } });
    fireEvent.click(buttons().find((b) => b.textContent === "Open")!);
    await act(() => host!.settle());
    expect(host!.callsOf("open_linked_document")).toEqual([{ target: FILE, from: null }]);
    expect(document.querySelector(`[data-ql-tab-path='${FILE}']`)).toBeTruthy();
  });

  it.each([
    ["", "none"],
    ["   ", "none"],
    ["localhost:5173", "open"],
    ["example.org", "open"],
    ["/home/u/a.md", "open"],
    ["ftp://example.org", "refused"],
    ["two words", "refused"],
  ])("submitting %j gives %s", (text, kind) => {
    expect(openUrlSubmission(text).kind).toBe(kind);
  });

  it("offers cut only in editable places and copy contents for text documents", async () => {
    await mountWorkspace([FILE]);
    const plane = document.querySelector("[data-ql-content-plane]")!;
    const editable = document.createElement("textarea");
    plane.appendChild(editable);
    const menuItems = () =>
      [...document.querySelectorAll("[data-ql-document-menu] [role='menuitem']")].map((b) => b.textContent);
    fireEvent.contextMenu(editable);
    expect(menuItems()).toEqual(["Cut", "Copy", "Paste", "Select all", "Copy contents"]);
    key({ key: "Escape", code: "Escape" }, window);
    expect(menuItems()).toEqual([]);
    fireEvent.contextMenu(plane);
    expect(menuItems()).toEqual(["Copy", "Select all", "Copy contents"]);
    fireEvent.mouseDown(document.body);
    expect(menuItems()).toEqual([]);
  });
});
