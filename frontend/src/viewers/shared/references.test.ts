import { describe, expect, test } from "vitest";
import {
  hostReference,
  isRelativeReference,
  joinReference,
  referenceFolder,
  referenceFragment,
} from "./references";

describe("document references", () => {
  test.each([
    // text, relative?, as the host gets it, folder, fragment
    ["img/a.png", true, "img/a.png", "img", undefined],
    ["//cdn.example/x.js", false, "//cdn.example/x.js", "//cdn.example", undefined],
    ["/abs/x.png", false, "/abs/x.png", "/abs", undefined],
    ["#x", false, "", "", "x"],
    ["?x", false, "", "", undefined],
    ["mailto:a@b.c", false, "mailto:a@b.c", "", undefined],
    ["HTTPS://example.com/a", false, "HTTPS://example.com/a", "HTTPS://example.com", undefined],
    ["a/b?c#d", true, "a/b", "a", "d"],
    ["a/b#d?c", true, "a/b", "a", "d?c"],
    ["my%20pic.png", true, "my pic.png", "", undefined],
    ["100%.png", true, "100%.png", "", undefined],
    ["  ../up/page2.html#intro ", true, "../up/page2.html", "  ../up", "intro "],
    ["", false, "", "", undefined],
    ["   ", false, "", "", undefined],
  ])("%j", (text, relative, host, folder, fragment) => {
    expect(isRelativeReference(text)).toBe(relative);
    expect(hostReference(text)).toBe(host);
    expect(referenceFolder(text)).toBe(folder);
    expect(referenceFragment(text)).toBe(fragment);
  });

  test.each([
    ["", "a.png", "a.png"],
    ["css", "../fonts/a.woff2?v=3", "css/../fonts/a.woff2"],
    ["css/sub", " b.png#frag ", "css/sub/b.png"],
  ])("join(%j, %j)", (folder, ref, joined) => {
    expect(joinReference(folder, ref)).toBe(joined);
  });
});
