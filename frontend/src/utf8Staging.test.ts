import { describe, expect, it } from "vitest";
import { Utf8Staging, type StagingTimers } from "./utf8Staging";

// Timers run by hand: `fire()` runs whatever is due, as if the idle time had passed.
function manualTimers(): StagingTimers & { fire: () => void; pending: () => number } {
  let next = 1;
  const due = new Map<number, () => void>();
  return {
    set: (fn) => {
      const id = next++;
      due.set(id, fn);
      return id;
    },
    clear: (id) => void due.delete(id as number),
    fire: () => {
      const fns = [...due.values()];
      due.clear();
      for (const fn of fns) fn();
    },
    pending: () => due.size,
  };
}

// Whether the staged bytes are exactly what TextEncoder.encode gives for the text.
function sameAsEncode(staged: Uint8Array, text: string): boolean {
  const want = new TextEncoder().encode(text);
  return staged.byteLength === want.byteLength && staged.every((b, i) => b === want[i]);
}

describe("UTF-8 staging", () => {
  it.each([
    ["empty", ""],
    ["ASCII", "plain text\n".repeat(5000)],
    ["two- and three-byte", "déjà vu, 日本語.\n".repeat(4000)],
    ["astral pairs", "🙂a😀".repeat(3000)],
    ["all three-byte", "語".repeat(70000)],
    ["lone surrogates", "a\uD800b\uDC00c" + "x".repeat(100) + "\uD83D"],
    ["a pair across the first room's end", "x".repeat(65535) + "🙂" + "y"],
  ])("gives the bytes TextEncoder gives: %s", (_name, text) => {
    const staging = new Utf8Staging(manualTimers());
    expect(sameAsEncode(staging.encode(text), text)).toBe(true);
  });

  it("reuses its buffer, grows when a text needs more, and encodes a shorter text after a longer one", () => {
    const staging = new Utf8Staging(manualTimers());
    const long = "déjà vu, 日本語.\n".repeat(20000);
    const first = staging.encode(long);
    const room = staging.capacity;
    const again = staging.encode(long);
    expect(again.buffer).toBe(first.buffer);
    expect(sameAsEncode(again, long)).toBe(true);

    const short = "short";
    expect(sameAsEncode(staging.encode(short), short)).toBe(true); // no bytes of the longer text after it
    expect(staging.encode(short).byteLength).toBe(5);
    expect(staging.capacity).toBe(room);

    const longer = "語".repeat(400000);
    expect(sameAsEncode(staging.encode(longer), longer)).toBe(true);
    expect(staging.capacity).toBeGreaterThan(room);
  });

  it("lets the buffer go once idle, and every encode puts that off", () => {
    const timers = manualTimers();
    const staging = new Utf8Staging(timers);
    staging.encode("x".repeat(100000));
    staging.encode("x".repeat(100000));
    expect(timers.pending()).toBe(1); // one wait, started again by the second encode
    expect(staging.capacity).toBeGreaterThan(0);
    timers.fire();
    expect(staging.capacity).toBe(0);
    expect(sameAsEncode(staging.encode("après"), "après")).toBe(true);
  });
});
