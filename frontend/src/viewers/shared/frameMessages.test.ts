import { describe, expect, test } from "vitest";
import { acceptFrameMessage, createGestureGate, type MessageSchema } from "./frameMessages";

const frame = {} as Window;
const other = {} as Window;
const SCHEMAS: Record<string, MessageSchema> = {
  link: { href: { kind: "text", max: 20 }, newTab: { kind: "boolean", optional: true } },
  target: { text: { kind: "text" }, classNames: { kind: "texts", optional: true, maxItems: 2, max: 5 } },
  result: { requestId: { kind: "number" } },
};
const expected = { frameWindow: frame, sessionId: "s1", schemas: SCHEMAS };
const msg = (data: unknown, source: Window | null = frame, origin = "null") => ({ source, origin, data });

describe("acceptFrameMessage", () => {
  test.each([
    ["a well-formed link", msg({ type: "link", sessionId: "s1", href: "a.html" }), { href: "a.html" }],
    [
      "optional field present",
      msg({ type: "link", sessionId: "s1", href: "a", newTab: true }),
      { href: "a", newTab: true },
    ],
    ["extra fields dropped", msg({ type: "link", sessionId: "s1", href: "a", evil: "<img>" }), { href: "a" }],
    ["from another window", msg({ type: "link", sessionId: "s1", href: "a" }, other), null],
    ["from no window", msg({ type: "link", sessionId: "s1", href: "a" }, null), null],
    ["from a real origin", msg({ type: "link", sessionId: "s1", href: "a" }, frame, "quillet://app"), null],
    ["with an old session", msg({ type: "link", sessionId: "s0", href: "a" }), null],
    ["of an unknown type", msg({ type: "toString", sessionId: "s1" }), null],
    ["a field of the wrong type", msg({ type: "link", sessionId: "s1", href: 5 }), null],
    ["a missing field", msg({ type: "link", sessionId: "s1" }), null],
    ["a text over its limit", msg({ type: "link", sessionId: "s1", href: "x".repeat(21) }), null],
    [
      "a list too long",
      msg({ type: "target", sessionId: "s1", text: "t", classNames: ["a", "b", "c"] }),
      null,
    ],
    [
      "a list item too long",
      msg({ type: "target", sessionId: "s1", text: "t", classNames: ["abcdef"] }),
      null,
    ],
    ["a list of non-texts", msg({ type: "target", sessionId: "s1", text: "t", classNames: [1] }), null],
    ["a number that is not finite", msg({ type: "result", sessionId: "s1", requestId: NaN }), null],
    ["not an object", msg("link"), null],
    ["an array", msg([{ type: "link" }]), null],
  ])("%s", (_name, event, fields) => {
    const got = acceptFrameMessage(event, expected);
    if (fields === null) expect(got).toBeNull();
    else expect(got).toEqual({ type: (event.data as { type: string }).type, sessionId: "s1", ...fields });
  });

  test("nothing is accepted while no frame is shown", () => {
    expect(
      acceptFrameMessage(msg({ type: "result", sessionId: "s1", requestId: 1 }), {
        ...expected,
        frameWindow: null,
      }),
    ).toBeNull();
  });
});

describe("createGestureGate", () => {
  test("acts only during a gesture, once per spacing", () => {
    let t = 0;
    let active = false;
    const gate = createGestureGate({ now: () => t, isActive: () => active, spacingMs: 1000 });
    expect(gate()).toBe(false);
    active = true;
    expect([gate(), gate(), gate()]).toEqual([true, false, false]);
    t = 999;
    expect(gate()).toBe(false);
    t = 1000;
    expect(gate()).toBe(true);
    active = false;
    t = 5000;
    expect(gate()).toBe(false);
  });
});
