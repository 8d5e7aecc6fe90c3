import { afterEach, expect, test } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { ViewportBox } from "./ViewportBox";
import type { PreviewViewport } from "./previewViewport";

afterEach(cleanup);

// The frame inside is the page itself: taken down and put back, it would load the page afresh.
test("a change of viewport keeps the frame inside in place", () => {
  const box = (viewport: PreviewViewport) => (
    <ViewportBox viewport={viewport}>
      <iframe title="page" />
    </ViewportBox>
  );
  const r = render(box("desktop"));
  const frame = r.container.querySelector("iframe");
  const shown: (string | null)[] = [];
  for (const v of ["tablet", "mobile", "desktop", "tablet"] as const) {
    r.rerender(box(v));
    expect(r.container.querySelector("iframe")).toBe(frame);
    shown.push(r.container.firstElementChild!.getAttribute("data-ql-viewport"));
  }
  expect(shown).toEqual(["tablet", "mobile", "desktop", "tablet"]);
});
