import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { useWindowReveal } from "./useWindowReveal";
import { createWindowReveal, SETUP_RESTORE_FALLBACK_MS, type RevealDeps } from "./windowReveal";

type Timer = { fn: () => void; ms: number; cleared: boolean };

function fakes(overrides: Partial<RevealDeps> = {}) {
  const steps: string[] = [];
  const timers: Timer[] = [];
  const deps: RevealDeps = {
    isSetupRestoreActive: async () => false,
    readInk: () => "#111722",
    setBackgroundColor: async (c) => void steps.push(`background ${c}`),
    showWindow: async () => void steps.push("show"),
    logEvent: (name, detail) => void steps.push(`log ${name}: ${detail}`),
    logPerf: (name) => void steps.push(`perf ${name}`),
    pageStart: 0,
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => void ((t as Timer).cleared = true),
    ...overrides,
  };
  return { deps, steps, timers };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("the window reveal", () => {
  it("paints the theme colour, runs the step before showing, shows and logs the timing", async () => {
    const { deps, steps } = fakes();
    const reveal = createWindowReveal(deps);
    reveal.start(() => steps.push("before show"));
    await settle();
    expect(steps).toEqual(["background #111722", "before show", "show", "perf app:shown"]);
  });

  it("reveals at most once per page load", async () => {
    const { deps, steps } = fakes();
    const reveal = createWindowReveal(deps);
    reveal.start();
    reveal.start();
    await settle();
    reveal.start();
    await settle();
    expect(steps.filter((s) => s === "show")).toHaveLength(1);
  });

  it.each<[string, Partial<RevealDeps>, string[]]>([
    ["no theme colour", { readInk: () => "  " }, ["background #F7F3EC", "show"]],
    [
      "an unreadable theme colour",
      {
        readInk: () => {
          throw new Error("no style");
        },
      },
      ["background #F7F3EC", "show"],
    ],
    [
      "a failing colour call",
      { setBackgroundColor: async () => Promise.reject(new Error("refused")) },
      ["show"],
    ],
    [
      "a colour call that throws at once",
      {
        setBackgroundColor: () => {
          throw new Error("refused");
        },
      },
      ["show"],
    ],
    [
      "a failing restore question",
      { isSetupRestoreActive: async () => Promise.reject(new Error("no host")) },
      ["background #111722", "show"],
    ],
  ])("shows the window despite %s", async (_, overrides, expected) => {
    const { deps, steps } = fakes(overrides);
    createWindowReveal(deps).start();
    await settle();
    expect(steps.filter((s) => s.startsWith("background") || s === "show")).toEqual(expected);
  });

  it("shows the window when the step before it fails", async () => {
    const { deps, steps } = fakes();
    createWindowReveal(deps).start(() => {
      throw new Error("boom");
    });
    await settle();
    expect(steps).toContain("show");
  });

  it("keeps the window hidden during a setup restore, then shows it after the fallback delay", async () => {
    const { deps, steps, timers } = fakes({ isSetupRestoreActive: async () => true });
    const reveal = createWindowReveal(deps);
    reveal.start();
    await settle();
    expect(steps).toEqual(["log app:hidden-deferred: waiting for installer Finish"]);
    expect(timers.map((t) => t.ms)).toEqual([SETUP_RESTORE_FALLBACK_MS]);
    timers[0].fn();
    await settle();
    expect(steps.slice(1)).toEqual([
      "log app:hidden-deferred:fallback: 30000ms elapsed",
      "background #111722",
      "show",
      "perf app:shown",
    ]);
    expect(reveal.revealed()).toBe(true);
  });

  it("cancels the pending reveal when the page goes away", async () => {
    let answer!: (v: boolean) => void;
    const question = new Promise<boolean>((r) => (answer = r));
    const { deps, steps, timers } = fakes({ isSetupRestoreActive: () => question });
    const cancel = createWindowReveal(deps).start();
    cancel();
    answer(false);
    await settle();
    expect(steps).toEqual([]);

    const restoring = fakes({ isSetupRestoreActive: async () => true });
    const stop = createWindowReveal(restoring.deps).start();
    await settle();
    stop();
    expect(restoring.timers[0].cleared).toBe(true);
    expect(timers).toEqual([]);
  });
});

describe("useWindowReveal with the host", () => {
  afterEach(cleanup);

  it("asks the host about a setup restore, paints the window and shows it, once per page", async () => {
    const host = installFakeHost({
      answers: {
        is_setup_restore_active: false,
        "shell:window.setBackgroundColor": null,
        "shell:window.show": null,
      },
    });
    document.documentElement.style.setProperty("--ink", "#1B1814");
    function Page() {
      useWindowReveal();
      return null;
    }
    render(<Page />);
    render(<Page />);
    await host.settle();
    expect(host.callNames().filter((n) => n !== "is_setup_restore_active")).toEqual([
      "shell:window.setBackgroundColor",
      "shell:window.show",
    ]);
    expect(host.callsOf("shell:window.setBackgroundColor")).toEqual([{ color: "#1b1814" }]);
    host.uninstall();
  });
});
