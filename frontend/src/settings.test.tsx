import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applySettingsPatch,
  createSettingsStore,
  defaultSettings,
  loadStoredSettings,
  parseSettings,
  SETTINGS_VERSION,
  type Settings,
} from "./settings";
import { SettingsProvider, useSettings } from "./SettingsProvider";
import { deferred, installFakeHost, rejection, type FakeHost } from "./test/fakeHost";

const KEY = "ql.settings.v1";

describe("parseSettings migration", () => {
  const v = SETTINGS_VERSION;
  it.each<[string, Record<string, unknown>, Partial<Settings>]>([
    [
      "an old record without flags and the old font",
      { fontFamily: "source-serif" },
      { fontFamily: "spline-sans-mono" },
    ],
    [
      "an old record without flags or font",
      {},
      { fontFamily: "spline-sans-mono", brandDefaultMigrated: true },
    ],
    [
      "an old record that saw only the app-font change",
      { appFontDefaultMigrated: true, fontFamily: "inter" },
      { fontFamily: "sentient", brandDefaultMigrated: true },
    ],
    [
      "an old record that saw the brand change and chose Sentient keeps it only after the app-font change",
      { brandDefaultMigrated: true, fontFamily: "sentient" },
      { fontFamily: "spline-sans-mono", appFontDefaultMigrated: true },
    ],
    [
      "an old record whose user chose Source Serif after both changes keeps it",
      { brandDefaultMigrated: true, appFontDefaultMigrated: true, fontFamily: "source-serif" },
      { fontFamily: "source-serif" },
    ],
    [
      "ink-copper without flags or colours becomes Quillet Paper",
      { themeId: "ink-copper" },
      { themeId: "quillet-paper" },
    ],
    [
      "ink-copper with a custom colour stays",
      { themeId: "ink-copper", customPrimary: "#123456" },
      { themeId: "ink-copper", customPrimary: "#123456" },
    ],
    [
      "a versioned record is never rewritten",
      { settingsVersion: v, themeId: "ink-copper", fontFamily: "source-serif", brandDefaultMigrated: false },
      { themeId: "ink-copper", fontFamily: "source-serif", brandDefaultMigrated: false },
    ],
    [
      "a versioned record keeps a chosen Sentient",
      { settingsVersion: v, fontFamily: "sentient" },
      { fontFamily: "sentient" },
    ],
    [
      "unknown keys are kept and values are not validated",
      { settingsVersion: v, fontSizePx: "huge", future: [1] },
      { fontSizePx: "huge" as unknown as number, future: [1] } as Partial<Settings>,
    ],
  ])("%s", (_, record, expected) => {
    const s = parseSettings(JSON.stringify(record));
    expect(s).toMatchObject(expected);
    expect(s.settingsVersion).toBe(v);
  });

  it("a record written by this release passes unchanged", () => {
    const mine = { ...defaultSettings, fontFamily: "newsreader", themeId: "obsidian-iris" };
    expect(parseSettings(JSON.stringify(mine))).toEqual(mine);
  });

  it.each(["[1,2]", "null", '"text"', "{"])("throws for %s", (text) => {
    expect(() => parseSettings(text)).toThrow();
  });

  it("loadStoredSettings answers null for a missing or broken record", () => {
    localStorage.clear();
    expect(loadStoredSettings()).toBeNull();
    localStorage.setItem(KEY, "[]");
    expect(loadStoredSettings()).toBeNull();
    localStorage.setItem(KEY, JSON.stringify({ settingsVersion: SETTINGS_VERSION, fontSizePx: 20 }));
    expect(loadStoredSettings()?.fontSizePx).toBe(20);
  });
});

describe("applySettingsPatch", () => {
  const styled: Settings = {
    ...defaultSettings,
    shellThemeId: "black-grey",
    bodyThemeId: "quillet-paper",
    primaryAccentId: "teal",
    secondaryAccentId: "sage",
    customPrimary: "#111111",
    customSecondary: "#222222",
  };

  it("choosing a theme clears per-area themes and accents unless the same change sets them", () => {
    expect(applySettingsPatch(styled, { themeId: "quillet-night", primaryAccentId: "iris" })).toMatchObject({
      themeId: "quillet-night",
      shellThemeId: null,
      bodyThemeId: null,
      primaryAccentId: "iris",
      secondaryAccentId: null,
      customPrimary: null,
      customSecondary: null,
    });
  });

  it("other changes leave them alone", () => {
    expect(applySettingsPatch(styled, { fontSizePx: 18 })).toEqual({ ...styled, fontSizePx: 18 });
  });
});

// ---- The store's writes, in order ----------------------------------------------------------------

type Write = [where: "local" | "host", summary: string];

let host: FakeHost;
let writes: Write[];
const summary = (text: string) => {
  try {
    const s = JSON.parse(text) as Settings;
    return `${s.themeId}/${s.fontSizePx}`;
  } catch {
    return text;
  }
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  writes = [];
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, val: string) {
    if (k === KEY) writes.push(["local", summary(val)]);
    setItem.call(this, k, val);
  });
});

afterEach(() => {
  host?.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const current = (over: Partial<Settings>) => JSON.stringify({ ...defaultSettings, ...over });

function startHost(answers: unknown[]) {
  const queue = [...answers];
  host = installFakeHost({
    answers: {
      settings_get: () => (queue.length > 1 ? queue.shift() : queue[0]),
      settings_set: (args: Record<string, unknown>) => {
        writes.push(["host", summary(args.value as string)]);
        return null;
      },
    },
  });
}

async function run(ms: number) {
  await host.settle();
  await vi.advanceTimersByTimeAsync(ms);
  await host.settle();
}

describe("the settings store mirrors local storage and the host", () => {
  it.each<[string, string | null, unknown[], Write[], number]>([
    [
      "a local record is rewritten at once and reaches the host 400 ms later",
      current({ fontSizePx: 18 }),
      [],
      [
        ["local", "quillet-paper/18"],
        ["host", "quillet-paper/18"],
      ],
      0,
    ],
    [
      "without a local record the host's copy (migrated) becomes current and is written back",
      null,
      [JSON.stringify({ themeId: "ink-copper", fontSizePx: 20 })],
      [
        ["local", "quillet-paper/20"],
        ["host", "quillet-paper/20"],
      ],
      1,
    ],
    [
      "with no copy anywhere the defaults are written once the host has said so",
      null,
      [null],
      [
        ["local", "quillet-paper/16"],
        ["host", "quillet-paper/16"],
      ],
      1,
    ],
    [
      "a host copy that is not a record counts as none",
      null,
      ["[1]"],
      [
        ["local", "quillet-paper/16"],
        ["host", "quillet-paper/16"],
      ],
      1,
    ],
    [
      "a broken local record counts as none",
      "{",
      [current({ themeId: "quillet-night" })],
      [
        ["local", "quillet-night/16"],
        ["host", "quillet-night/16"],
      ],
      1,
    ],
    [
      "a failed read is retried, and nothing is written until it succeeds",
      null,
      [rejection({ code: "persistence", message: "database is locked" }), current({ fontSizePx: 14 })],
      [
        ["local", "quillet-paper/14"],
        ["host", "quillet-paper/14"],
      ],
      2,
    ],
    [
      "when every read fails the host's copy is never overwritten",
      null,
      [rejection("database is locked")],
      [],
      4,
    ],
  ])("%s", async (_, local, answers, expected, reads) => {
    if (local !== null) localStorage.setItem(KEY, local);
    writes = [];
    startHost(answers);
    const store = createSettingsStore({ apply: () => {} });
    store.start();
    await run(399);
    expect(writes.filter(([w]) => w === "host")).toEqual([]);
    await run(60_000);
    expect(writes).toEqual(expected);
    expect(host.callsOf("settings_get")).toHaveLength(reads);
    store.stop();
  });

  it("writes nothing while the host's copy is being fetched", async () => {
    const answer = deferred<unknown>();
    host = installFakeHost({ answers: { settings_get: () => answer.promise, settings_set: null } });
    const store = createSettingsStore({ apply: () => {} });
    store.start();
    await run(5_000);
    expect(store.isWaitingForHost()).toBe(true);
    expect(writes).toEqual([]);
    expect(host.callsOf("settings_set")).toEqual([]);
    answer.resolve(current({ themeId: "obsidian-iris" }));
    await run(400);
    expect(store.get().themeId).toBe("obsidian-iris");
    expect(localStorage.getItem(KEY)).toContain("obsidian-iris");
    expect(host.callsOf("settings_set")).toHaveLength(1);
  });

  it("changes made while waiting are laid over the host's copy", async () => {
    const answer = deferred<unknown>();
    host = installFakeHost({ answers: { settings_get: () => answer.promise, settings_set: null } });
    const store = createSettingsStore({ apply: () => {} });
    store.start();
    store.update({ fontSizePx: 19 });
    expect(store.get().fontSizePx).toBe(19);
    answer.resolve(current({ themeId: "quillet-night", lineHeight: 1.4 }));
    await run(400);
    expect(store.get()).toMatchObject({ themeId: "quillet-night", lineHeight: 1.4, fontSizePx: 19 });
  });

  it.each<[string, unknown[], Write[]]>([
    ["the host never answers", [rejection("database is locked")], [["local", "quillet-night/16"]]],
    [
      "the host's copy arrives later",
      [rejection("database is locked"), current({ fontSizePx: 20 })],
      [
        ["local", "quillet-night/16"],
        ["local", "quillet-night/20"],
        ["host", "quillet-night/20"],
      ],
    ],
  ])(
    "a change made while the host's copy is unknown is kept locally at once: %s",
    async (_, answers, expected) => {
      startHost(answers);
      const store = createSettingsStore({ apply: () => {} });
      store.start();
      store.update({ themeId: "quillet-night" });
      await run(60_000);
      expect(writes).toEqual(expected);
      expect(loadStoredSettings()?.themeId).toBe("quillet-night");
      store.stop();
    },
  );

  it("changes closer than 400 ms send only the last record to the host", async () => {
    localStorage.setItem(KEY, current({}));
    startHost([]);
    const store = createSettingsStore({ apply: () => {} });
    store.start();
    writes = [];
    store.update({ fontSizePx: 17 });
    await run(300);
    store.update({ fontSizePx: 18 });
    await run(399);
    expect(writes).toEqual([
      ["local", "quillet-paper/17"],
      ["local", "quillet-paper/18"],
    ]);
    await run(1);
    expect(writes.at(-1)).toEqual(["host", "quillet-paper/18"]);
    expect(host.callsOf("settings_set")).toHaveLength(1);
  });

  it("stopping cancels the pending host write", async () => {
    localStorage.setItem(KEY, current({}));
    startHost([]);
    const store = createSettingsStore({ apply: () => {} });
    store.start();
    store.stop();
    await run(1_000);
    expect(host.callsOf("settings_set")).toEqual([]);
  });
});

describe("SettingsProvider", () => {
  it("useSettings outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useSettings())).toThrow("useSettings must be used within SettingsProvider");
  });

  it("provides the record, applies it to the page and takes changes", async () => {
    localStorage.setItem(KEY, current({}));
    startHost([]);
    const wrapper = ({ children }: { children: ReactNode }) => (
      <SettingsProvider>{children}</SettingsProvider>
    );
    const { result } = renderHook(() => useSettings(), { wrapper });
    expect(result.current.settings.themeId).toBe("quillet-paper");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    act(() => result.current.update({ themeId: "quillet-night" }));
    expect(result.current.settings.themeId).toBe("quillet-night");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    act(() => result.current.reset());
    expect(result.current.settings).toEqual(defaultSettings);
    await run(400);
    expect(host.callsOf("settings_set").at(-1)).toEqual({ key: KEY, value: JSON.stringify(defaultSettings) });
  });

  it("re-applies an automatic theme when the system's preference changes", () => {
    let dark = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal("matchMedia", (q: string) => ({
      get matches() {
        return q.includes("dark") && dark;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    localStorage.setItem(KEY, current({ themeId: "auto" }));
    startHost([]);
    const { unmount } = render(<SettingsProvider>x</SettingsProvider>);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    dark = true;
    listeners.forEach((fn) => fn());
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(document.documentElement.style.getPropertyValue("--ink")).toBe("#111722");
    unmount();
    expect(listeners.size).toBe(0);
    vi.unstubAllGlobals();
  });
});
