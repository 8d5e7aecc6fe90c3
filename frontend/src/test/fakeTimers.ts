// Fake timers that the testing library's own waits can run on: its async wrapper drains pending work
// with a zero-delay timer and advances it only through a global `jest`, which Vitest does not define.

import { vi } from "vitest";

export function useFakeTimersForUi() {
  vi.useFakeTimers();
  Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });
}

export function useRealTimersForUi() {
  vi.useRealTimers();
  Reflect.deleteProperty(globalThis, "jest");
}
