import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, test, vi } from "vitest";
import { PdfToolbar, type PdfToolbarProps } from "./PdfToolbar";

afterEach(cleanup);

function setup(over: Partial<PdfToolbarProps> = {}) {
  const props: PdfToolbarProps = {
    panel: null,
    onTogglePanel: vi.fn(),
    hasOutline: false,
    page: 4,
    pageCount: 10,
    onGoToPage: vi.fn(),
    scale: 1.25,
    onZoomStep: vi.fn(),
    onZoomTo: vi.fn(),
    fit: "width",
    onFit: vi.fn(),
    onRotate: vi.fn(),
    ...over,
  };
  render(<PdfToolbar {...props} />);
  return props;
}

test.each([
  ["a page in range goes there", "7", [[7]], false],
  ["page 0 shakes the field and stays", "0", [], true],
  ["a page past the count shakes the field and stays", "11", [], true],
])("the page field: %s", async (_name, typed, calls, shakes) => {
  const props = setup();
  const field = screen.getByLabelText("Page number") as HTMLInputElement;
  await userEvent.clear(field);
  await userEvent.type(field, `${typed}{Enter}`);
  expect(vi.mocked(props.onGoToPage).mock.calls).toEqual(calls);
  expect(field.classList.contains("ql-shake")).toBe(shakes);
  expect(field.value).toBe("4");
});

test.each([
  ["1000 sets 500 %", "1000", [[5]]],
  ["10 sets 25 %", "10", [[0.25]]],
  ["abc keeps the shown value", "abc", []],
])("the zoom field: %s", async (_name, typed, calls) => {
  const props = setup();
  const field = screen.getByLabelText("Zoom percentage") as HTMLInputElement;
  await userEvent.clear(field);
  await userEvent.type(field, typed);
  await userEvent.tab();
  expect(vi.mocked(props.onZoomTo).mock.calls).toEqual(calls);
  expect(field.value).toBe("125");
});

test("without an outline its button is disabled and says why", () => {
  setup();
  const button = screen.getByLabelText("Outline (bookmarks)");
  expect(button).toHaveProperty("disabled", true);
  expect(button.getAttribute("title")).toBe("No outline in this PDF");
});
