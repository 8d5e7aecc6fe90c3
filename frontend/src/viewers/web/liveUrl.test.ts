import { describe, expect, test } from "vitest";
import { viewportForWidth, viewportWidth } from "../shared/previewViewport";
import { LIVE_TEXT, checkLiveUrl } from "./liveUrl";

const APP = "quillet://app";

describe("checkLiveUrl", () => {
  test.each([
    ["http://localhost:5173/", { ok: true, url: "http://localhost:5173/" }],
    ["https://example.com/a?b", { ok: true, url: "https://example.com/a?b" }],
    ["quillet://app/index.html", { ok: false, ...LIVE_TEXT.scheme }],
    ["javascript:alert(1)", { ok: false, ...LIVE_TEXT.scheme }],
    ["file:///etc/passwd", { ok: false, ...LIVE_TEXT.scheme }],
    ["quillet-stream://localhost/x", { ok: false, ...LIVE_TEXT.scheme }],
    ["data:text/html,<p>", { ok: false, ...LIVE_TEXT.scheme }],
    ["not a url", { ok: false, ...LIVE_TEXT.scheme }],
    [undefined, { ok: false, ...LIVE_TEXT.missing }],
  ])("%s", (url, expected) => {
    expect(checkLiveUrl(url, APP)).toEqual(expected);
  });

  test("a page served from the app's own origin is refused however it is spelled", () => {
    expect(checkLiveUrl("http://localhost:1422/", "http://localhost:1422")).toEqual({
      ok: false,
      ...LIVE_TEXT.self,
    });
  });
});

describe("viewports", () => {
  test.each([
    [520, "mobile"],
    [521, "tablet"],
    [820, "tablet"],
    [821, "desktop"],
  ] as const)("an area %i px wide suits %s", (width, viewport) => {
    expect(viewportForWidth(width)).toBe(viewport);
  });

  test("widths", () => {
    expect([viewportWidth("desktop"), viewportWidth("tablet"), viewportWidth("mobile")]).toEqual([
      null,
      768,
      390,
    ]);
  });
});
