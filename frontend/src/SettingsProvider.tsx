import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { createSettingsStore, type Settings, type SettingsStore } from "./settings";
import { AUTO_THEME_ID, DARK_SCHEME_QUERY } from "./themes";

export type SettingsContextValue = {
  settings: Settings;
  update(patch: Partial<Settings>): void;
  reset(): void;
};

const SettingsContext = createContext<SettingsContextValue | null>(null);

/** Owns the settings record for the whole page; `store` is for tests. */
export function SettingsProvider({ children, store: given }: { children: ReactNode; store?: SettingsStore }) {
  const [store] = useState(() => given ?? createSettingsStore());
  const settings = useSyncExternalStore(store.subscribe, store.get);

  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  // "auto" follows the system's light or dark preference while the page is open.
  const followsSystem = settings.themeId === AUTO_THEME_ID;
  useEffect(() => {
    if (!followsSystem || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const onChange = () => store.reapply();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [followsSystem, store]);

  const value = useMemo<SettingsContextValue>(
    () => ({ settings, update: (patch) => store.update(patch), reset: () => store.reset() }),
    [settings, store],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("useSettings must be used within SettingsProvider");
  return value;
}
