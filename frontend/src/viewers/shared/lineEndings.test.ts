import { describe, expect, test } from "vitest";
import { lineEndingsOf, withLineEnding } from "./lineEndings";

describe("line endings", () => {
  test.each([
    ["", { ending: "\n", mixed: false, none: true }],
    ["no break", { ending: "\n", mixed: false, none: true }],
    ["a\nb\n", { ending: "\n", mixed: false, none: false }],
    ["a\r\nb", { ending: "\r\n", mixed: false, none: false }],
    ["a\rb\r", { ending: "\r", mixed: false, none: false }],
    ["a\nb\r\nc\r\nd", { ending: "\r\n", mixed: true, none: false }],
    // A tie goes to the break that comes first.
    ["a\r\nb\nc", { ending: "\r\n", mixed: true, none: false }],
    ["a\nb\r\nc", { ending: "\n", mixed: true, none: false }],
    // A carriage return before a line feed is one break, not two.
    ["\r\n\r\n\n", { ending: "\r\n", mixed: true, none: false }],
  ])("%j", (text, expected) => {
    expect(lineEndingsOf(text)).toEqual(expected);
  });

  test.each([
    ["a\r\nb\nc\rd", "\r\n", "a\r\nb\r\nc\r\nd"],
    ["a\r\nb\nc\rd", "\n", "a\nb\nc\nd"],
    ["a\r\nb\n", "\r", "a\rb\r"],
  ] as const)("%j as %j", (text, ending, out) => {
    expect(withLineEnding(text, ending)).toBe(out);
  });
});
