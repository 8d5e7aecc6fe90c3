import { describe, expect, test } from "vitest";
import { changedSpan } from "./editorExtensions";

describe("changedSpan", () => {
  test.each([
    ["same text", "abc", "abc", null],
    ["one inserted character", "abc", "abXc", { from: 2, to: 2, insert: "X" }],
    ["a deletion", "a big cat", "a cat", { from: 2, to: 6, insert: "" }],
    ["a repeated letter resolves to the end", "aa", "aaa", { from: 2, to: 2, insert: "a" }],
    ["all replaced", "abc", "xyz", { from: 0, to: 3, insert: "xyz" }],
    // Two emoji that share their high surrogate: the span keeps the pair whole.
    ["a surrogate pair stays whole", "😀", "😁", { from: 0, to: 2, insert: "😁" }],
  ])("%s", (_name, text, next, span) => {
    expect(changedSpan(text, next)).toEqual(span);
    if (span) expect(text.slice(0, span.from) + span.insert + text.slice(span.to)).toBe(next);
  });
});
