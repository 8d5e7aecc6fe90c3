// What the host keeps between runs: the session's tabs, the setup-recovery snapshot, settings, the
// recent and pinned files, and each file's view state.

import type { ViewMode } from "../paths";
import {
  absorbed,
  bulkMember,
  fail,
  invokeCommand,
  isDesktopHost,
  normalizeError,
  nothing,
  orValue,
  type HostError,
} from "./transport";

// ---- Session, setup recovery, settings --------------------------------------------------------------

/** One tab of the saved session: its path (a one-time token on the way back) and whether it was active. */
export type SessionTab = [path: string, active: boolean];

export async function saveSession(tabs: SessionTab[]): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("save_session", { tabs }));
}

export async function loadSession(): Promise<SessionTab[]> {
  if (!isDesktopHost()) return [];
  return invokeCommand<SessionTab[]>("load_session");
}

export async function clearSession(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_session"));
}

/** Hands the host the setup-recovery snapshot as its JSON text. */
export async function saveSetupRecovery(snapshot: string): Promise<void> {
  if (!isDesktopHost()) return;
  const member = await bulkMember(snapshot, (text) => text);
  return nothing(invokeCommand("save_setup_recovery", { snapshot: member }));
}

export async function loadSetupRecovery(): Promise<unknown> {
  if (!isDesktopHost()) return null;
  return invokeCommand<unknown>("load_setup_recovery");
}

export async function clearSetupRecovery(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_setup_recovery"));
}

/** A stored setting of the host, or null when there is none or it cannot be read. */
export async function getSetting(key: string): Promise<string | null> {
  const answer = await fetchSetting(key);
  return answer.kind === "value" ? answer.value : null;
}

/** A host setting read that tells a missing value apart from a failed read. */
export type SettingAnswer =
  { kind: "value"; value: string } | { kind: "absent" } | { kind: "failed"; error: HostError };

export async function fetchSetting(key: string): Promise<SettingAnswer> {
  if (!isDesktopHost()) return { kind: "absent" };
  try {
    const v = await invokeCommand<unknown>("settings_get", { key });
    if (typeof v === "string") return { kind: "value", value: v };
    if (v === null || v === undefined) return { kind: "absent" };
    return { kind: "failed", error: fail("settings_get answered a value that is not text") };
  } catch (err) {
    return { kind: "failed", error: normalizeError(err) };
  }
}

export async function setSetting(key: string, value: string): Promise<void> {
  if (!isDesktopHost()) return;
  return absorbed(invokeCommand("settings_set", { key, value }));
}

export async function isSetupRestoreActive(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return orValue(
    invokeCommand<unknown>("is_setup_restore_active").then((v) => v === true),
    false,
  );
}

// ---- Library and view state -------------------------------------------------------------------------

/** One recent file; `path` is a one-time token to redeem with `grantKnownFileToken`. */
export type RecentEntry = { path: string; displayName: string; format: string };

export async function listRecent(limit?: number): Promise<RecentEntry[]> {
  if (!isDesktopHost()) return [];
  const rows = await invokeCommand<unknown>("list_recent", { limit });
  if (!Array.isArray(rows)) return [];
  return rows.flatMap((r) => {
    if (!r || typeof r !== "object") return [];
    const { path, display_name, format } = r as Record<string, unknown>;
    if (typeof path !== "string") return [];
    return [{ path, displayName: String(display_name ?? ""), format: String(format ?? "") }];
  });
}

export async function recordRecent(path: string, displayName: string, format: string): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("record_recent", { path, displayName, format }));
}

export async function clearRecent(): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("clear_recent"));
}

/** Pins or unpins a file; answers true when it is pinned afterwards. */
export async function togglePin(path: string, displayName: string, format: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("toggle_pin", { path, displayName, format })) === true;
}

export async function isPinnedPath(path: string): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return (await invokeCommand<unknown>("is_pinned_path", { path })) === true;
}

export async function saveViewState(
  path: string,
  lastView: ViewMode,
  viewMeta?: string | null,
): Promise<void> {
  if (!isDesktopHost()) return;
  return nothing(invokeCommand("save_view_state", { path, lastView, viewMeta: viewMeta ?? null }));
}
