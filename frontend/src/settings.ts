// The user's preferences: one record, its defaults and migration, and the store that keeps it in
// local storage and mirrors it to the host's settings store, which restores it when the browser
// view's storage has been lost.

import { fetchSetting, setSetting, type SettingAnswer } from "./hostBridge";
import { StorageKey } from "./keysAndEvents";
import { readStored, writeStored } from "./storage";
import { applyTheme } from "./themes";

export type Settings = {
  themeId: string;
  shellThemeId: string | null;
  bodyThemeId: string | null;
  primaryAccentId: string | null;
  secondaryAccentId: string | null;
  customPrimary: string | null;
  customSecondary: string | null;
  fontFamily: string;
  fontSizePx: number;
  sourceFontSizePx: number;
  lineHeight: number;
  contrast: "normal" | "high";
  wordWrap: boolean;
  spellcheck: boolean;
  formatOnSave: boolean;
  autoSave: boolean;
  restoreSession: boolean;
  diagnostics: boolean;
  autoCheckUpdates: boolean;
  brandDefaultMigrated: boolean;
  appFontDefaultMigrated: boolean;
  /** Which release of the record's rules wrote it; records without it predate the font defaults. */
  settingsVersion: number;
};

export const SETTINGS_VERSION = 1;

export const defaultSettings: Readonly<Settings> = Object.freeze({
  themeId: "quillet-paper",
  shellThemeId: null,
  bodyThemeId: null,
  primaryAccentId: null,
  secondaryAccentId: null,
  customPrimary: null,
  customSecondary: null,
  fontFamily: "spline-sans-mono",
  fontSizePx: 16,
  sourceFontSizePx: 12,
  lineHeight: 1.7,
  contrast: "normal",
  wordWrap: true,
  spellcheck: true,
  formatOnSave: false,
  autoSave: false,
  restoreSession: true,
  diagnostics: true,
  autoCheckUpdates: false,
  brandDefaultMigrated: true,
  appFontDefaultMigrated: true,
  settingsVersion: SETTINGS_VERSION,
});

/** The keys that stand over a theme: choosing a theme clears them, unless the same change sets them. */
export const THEME_OVERRIDES = [
  "shellThemeId",
  "bodyThemeId",
  "primaryAccentId",
  "secondaryAccentId",
  "customPrimary",
  "customSecondary",
] as const;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const absentOrNull = (v: unknown) => v === undefined || v === null;

// Records written before the record carried a version come from releases whose defaults differed:
// the theme "ink-copper" and the fonts "source-serif" and then "sentient" were the defaults once, and
// the two flags say which of those changes a record has seen. A versioned record holds only what the
// user chose and is never rewritten.
function migrateUnversioned(r: Record<string, unknown>): void {
  if (
    r.themeId === "ink-copper" &&
    r.brandDefaultMigrated !== true &&
    absentOrNull(r.customPrimary) &&
    absentOrNull(r.customSecondary)
  ) {
    r.themeId = "quillet-paper";
    r.brandDefaultMigrated = true;
  }
  if (r.brandDefaultMigrated !== true || r.fontFamily === undefined || r.fontFamily === "") {
    r.fontFamily = "sentient";
    r.brandDefaultMigrated = true;
  }
  if (r.appFontDefaultMigrated !== true && r.fontFamily === "sentient") {
    r.fontFamily = "spline-sans-mono";
    r.appFontDefaultMigrated = true;
  }
}

/**
 * The settings of a stored JSON text: the record laid over the defaults, after migration. Values are
 * not validated, and keys this release does not know are kept. Throws when the text is not a JSON object.
 */
export function parseSettings(text: string): Settings {
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed)) throw new Error("settings record is not a JSON object");
  const r = { ...parsed };
  if (typeof r.settingsVersion !== "number") {
    migrateUnversioned(r);
    r.settingsVersion = SETTINGS_VERSION;
  }
  return { ...defaultSettings, ...r } as Settings;
}

/** The record in local storage, or null when there is none or it cannot be read. */
export function loadStoredSettings(): Settings | null {
  const text = readStored(StorageKey.settings);
  if (text === null) return null;
  try {
    return parseSettings(text);
  } catch {
    return null;
  }
}

/** The record after a change: choosing a theme clears the per-area themes and accents first. */
export function applySettingsPatch(old: Settings, patch: Partial<Settings>): Settings {
  if (!("themeId" in patch)) return { ...old, ...patch };
  const cleared: Partial<Settings> = {};
  for (const k of THEME_OVERRIDES) cleared[k] = null;
  return { ...old, ...cleared, ...patch };
}

// ---- The store --------------------------------------------------------------------------------------

export type TimerHandle = unknown;

export type SettingsStoreDeps = {
  readLocal(): string | null;
  writeLocal(text: string): void;
  fetchHost(): Promise<SettingAnswer>;
  writeHost(text: string): void;
  apply(settings: Settings): void;
  setTimer(fn: () => void, ms: number): TimerHandle;
  clearTimer(handle: TimerHandle): void;
  /** Waits before asking the host again after a failed read; one entry per retry. */
  retryDelaysMs: readonly number[];
};

export type SettingsStore = {
  get(): Settings;
  subscribe(listener: () => void): () => void;
  update(patch: Partial<Settings>): void;
  reset(): void;
  /** Applies the current record's look again (the system's colour scheme changed). */
  reapply(): void;
  /** True while the host's copy is still unknown (being fetched, or its read failed). */
  isWaitingForHost(): boolean;
  /** Starts persisting (or fetching the host's copy); safe to call again after `stop`. */
  start(): void;
  /** Cancels pending host writes and fetches; the record in memory stays. */
  stop(): void;
};

/** How long after the last change the host's copy is written. */
export const HOST_WRITE_DELAY_MS = 400;

export const settingsStoreDefaults: SettingsStoreDeps = {
  readLocal: () => readStored(StorageKey.settings),
  writeLocal: (text) => void writeStored(StorageKey.settings, text),
  fetchHost: () => fetchSetting(StorageKey.settings),
  writeHost: (text) => void setSetting(StorageKey.settings, text),
  apply: (s) => applyTheme(s),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  retryDelaysMs: [1000, 4000, 15000],
};

export function createSettingsStore(overrides: Partial<SettingsStoreDeps> = {}): SettingsStore {
  const deps: SettingsStoreDeps = { ...settingsStoreDefaults, ...overrides };
  const listeners = new Set<() => void>();

  const localText = deps.readLocal();
  let stored: Settings | null = null;
  if (localText !== null) {
    try {
      stored = parseSettings(localText);
    } catch {
      stored = null;
    }
  }
  let current: Settings = stored ?? { ...defaultSettings };
  // With no local record the host's copy decides. Until it is known, the defaults are persisted
  // nowhere (written locally they would hide the host's copy at the next start, mirrored they would
  // overwrite it), and nothing is mirrored to the host. A change the user makes meanwhile is written
  // locally at once, so it outlives a host that never answers, and is laid over the host's copy
  // when that arrives: the change is the newer of the two.
  let waiting = stored === null;
  let pendingChanges: ((s: Settings) => Settings)[] = [];
  let hostTimer: TimerHandle | null = null;
  let retryTimer: TimerHandle | null = null;
  let fetchGeneration = 0;
  let running = false;
  let retries = 0;

  const notify = () => {
    for (const l of [...listeners]) l();
  };

  const cancelHostWrite = () => {
    if (hostTimer !== null) deps.clearTimer(hostTimer);
    hostTimer = null;
  };

  const persist = () => {
    const text = JSON.stringify(current);
    deps.writeLocal(text);
    cancelHostWrite();
    if (waiting) return;
    hostTimer = deps.setTimer(() => {
      hostTimer = null;
      deps.writeHost(text);
    }, HOST_WRITE_DELAY_MS);
  };

  const change = (next: Settings) => {
    current = next;
    deps.apply(current);
    if (running) persist();
    notify();
  };

  const settle = (hostRecord: Settings | null) => {
    waiting = false;
    let next = hostRecord ?? current;
    if (hostRecord) for (const c of pendingChanges) next = c(next);
    pendingChanges = [];
    change(next);
  };

  const fetchHostCopy = () => {
    const generation = ++fetchGeneration;
    void deps.fetchHost().then((answer) => {
      if (generation !== fetchGeneration || !running) return;
      if (answer.kind === "failed") {
        const delay = deps.retryDelaysMs[retries];
        if (delay === undefined) return; // the host's copy stays unknown for this session
        retries += 1;
        retryTimer = deps.setTimer(() => {
          retryTimer = null;
          fetchHostCopy();
        }, delay);
        return;
      }
      let hostRecord: Settings | null = null;
      if (answer.kind === "value" && answer.value !== "") {
        try {
          hostRecord = parseSettings(answer.value);
        } catch {
          hostRecord = null; // not a record: treated as no copy
        }
      }
      settle(hostRecord);
    });
  };

  return {
    get: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    update(patch) {
      if (waiting) pendingChanges.push((s) => applySettingsPatch(s, patch));
      change(applySettingsPatch(current, patch));
    },
    reset() {
      if (waiting) pendingChanges.push(() => ({ ...defaultSettings }));
      change({ ...defaultSettings });
    },
    reapply: () => deps.apply(current),
    isWaitingForHost: () => waiting,
    start() {
      if (running) return;
      running = true;
      deps.apply(current);
      if (!waiting || pendingChanges.length > 0) persist();
      if (waiting) fetchHostCopy();
    },
    stop() {
      running = false;
      fetchGeneration += 1;
      cancelHostWrite();
      if (retryTimer !== null) deps.clearTimer(retryTimer);
      retryTimer = null;
    },
  };
}
