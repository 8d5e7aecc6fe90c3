import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

describe("ErrorBoundary", () => {
  it("contains a crash and renders again on Reload", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Fragile() {
      if (broken) throw new Error("malformed");
      return <p>fine</p>;
    }
    render(
      <ErrorBoundary label="notes.md viewer">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText("notes.md viewer crashed")).toBeTruthy();
    broken = false;
    fireEvent.click(screen.getByLabelText("Reload notes.md viewer"));
    expect(screen.getByText("fine")).toBeTruthy();
    spy.mockRestore();
  });
});
