// What the workspace does once when it starts: listen for files handed over by later launches, take
// the paths the program was launched with, bring back untitled drafts and (when the setting is on) the
// saved tab session, restore an installer's recovery snapshot, and then open the launch paths. The
// document work itself is the session's; this module fixes the order and the bookkeeping.

import { showToast } from "../chrome/toasts";
import {
  planLiveRestore,
  recoveryNotice,
  releaseHeld,
  setHeldDocuments,
  type HeldDocument,
  type LiveRecord,
  type RecoveryReason,
} from "./liveRecovery";
import type { RecoverySnapshot } from "./recovery";
import {
  getInitialOpenPaths,
  grantKnownFileToken,
  listenHostEvent,
  loadSession,
  type SessionTab,
} from "../hostBridge";
import { HostEvent, StorageKey, isStaleDraftKey } from "../keysAndEvents";
import { baseName, isUntitledPath, type DocumentFormat } from "../paths";
import { readStored, removeStored, storedKeys } from "../storage";

export type OpenOptions = { background?: boolean; deferLibraryRefresh?: boolean };

export type StartupDeps = {
  /** The setting `restoreSession`. */
  restoreSession: boolean;
  open(path: string, options?: OpenOptions): Promise<void>;
  /** The paths the program was started with, taken from the host once (by default asked here). */
  launchPaths?(): Promise<string[]>;
  /** What the host said with those paths before start-up listened (asked ahead of it). */
  launchNotices?(): string[];
  /** Starts loading the viewer a file will need (its module, a PDF's engine), before it is opened. */
  preload?(path: string): void;
  /** Puts the tabs of these paths in this order, in the places they hold. */
  arrangeTabs?(paths: readonly string[]): void;
  /** Tells the user of a handed-over file that cannot be opened because its name is not text. */
  refuseUnnamable(shown: string): void;
  /** Reports a path handed over by a launch that is not an openable file (a folder, a missing file). */
  refusePath(shown: string, reason: string): void;
  activate(path: string): void;
  /** The tab in front now. */
  activePath(): string | null;
  refreshLibrary(): Promise<void>;
  /** Adds a tab for each untitled draft not yet open, its draft as its text, and keeps the untitled counter above them. */
  restoreUntitled(drafts: readonly UntitledDraft[]): void;
  /** Restores a stored setup-recovery snapshot; answers the path to activate. */
  restoreSetupRecovery(): Promise<string | null>;
  setRestoringSession(on: boolean): void;
  /** From now on every change of the tabs is kept as the session. */
  markHydrated(): void;
  isMounted(): boolean;
  /**
   * Set when the host loaded the page again after ending its web process: the workspace comes back
   * from the live record instead of the stored session, without the document that was in front.
   */
  recovery?: { reason: RecoveryReason; record: LiveRecord | null };
  /** Lays unsaved documents back over the tabs; answers the path to activate. */
  layRecoverySnapshot?(snapshot: RecoverySnapshot): string | null;
  openLiveUrl?(url: string, options?: { background?: boolean }): void;
};

export const SESSION_BATCH = 4;

/** An untitled document kept across a start: its path and the format it was written in. */
export type UntitledDraft = { path: string; format: DocumentFormat };

// Only text is kept in drafts; a Word document's bytes are not, so it cannot come back from one.
const DRAFT_FORMATS: ReadonlySet<string> = new Set(["txt", "md", "mdx", "html"]);

/** The stored list of open untitled documents, for those whose text lives in drafts. */
export function untitledSessionText(docs: readonly { path: string; format: DocumentFormat }[]): string {
  return JSON.stringify(
    docs
      .filter((d) => isUntitledPath(d.path) && DRAFT_FORMATS.has(d.format))
      .map(({ path, format }) => ({ path, format })),
  );
}

/**
 * The untitled drafts stored as open, in order, without duplicates (anything unreadable gives none).
 * Entries are {path, format}; a bare path, as older releases wrote them, is a plain-text draft.
 */
export function storedUntitledDrafts(text: string | null): UntitledDraft[] {
  let value: unknown;
  try {
    value = text === null ? [] : JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: UntitledDraft[] = [];
  for (const item of value) {
    const entry: UntitledDraft | null =
      typeof item === "string"
        ? { path: item, format: "txt" }
        : item && typeof item === "object" && typeof item.path === "string" && DRAFT_FORMATS.has(item.format)
          ? { path: item.path, format: item.format as DocumentFormat }
          : null;
    if (!entry || !isUntitledPath(entry.path) || seen.has(entry.path)) continue;
    seen.add(entry.path);
    out.push(entry);
  }
  return out;
}

/** The N of "untitled:N", or null for any other path. */
export function untitledNumber(path: string): number | null {
  const m = /^untitled:(\d+)(?::|$)/.exec(path);
  return m ? Number(m[1]) : null;
}

function deleteStaleDrafts(): void {
  const keys = storedKeys();
  for (let i = keys.length - 1; i >= 0; i--) {
    const key = keys[i];
    if (isStaleDraftKey(key)) removeStored(key);
  }
}

type SessionOutcome = { restored: string[]; active: string | null; missing: number };

/** The launch's files, opened in front while the session comes back. */
type LaunchOpening = { paths: Promise<string[]>; opened: Promise<void> };

// `hold`: paths granted but not opened (the documents a run that did not answer held back).
// `launch`: a session tab that is also a launch file is the launch's to open; it keeps its place.
async function restoreTabSession(
  deps: StartupDeps,
  hold: readonly string[],
  launch: LaunchOpening,
): Promise<SessionOutcome> {
  const outcome: SessionOutcome = { restored: [], active: null, missing: 0 };
  try {
    const pairs: SessionTab[] = await loadSession();
    const launched = new Set(await launch.paths);
    // The session's reads wait for the launch's files: read alongside, they would share the page's
    // thread with the one the user is waiting for.
    await launch.opened;
    const restoredAt: (string | null)[] = pairs.map(() => null);
    for (let start = 0; start < pairs.length; start += SESSION_BATCH) {
      if (!deps.isMounted()) break;
      const batch = pairs.slice(start, start + SESSION_BATCH);
      await Promise.all(
        batch.map(async ([token, active], i) => {
          try {
            const path = await grantKnownFileToken(token);
            if (!path) {
              outcome.missing += 1;
              return;
            }
            if (hold.includes(path)) return;
            if (!launched.has(path)) await deps.open(path, { background: true, deferLibraryRefresh: true });
            restoredAt[start + i] = path;
            if (active) outcome.active = path;
          } catch {
            outcome.missing += 1;
          }
        }),
      );
    }
    outcome.restored = restoredAt.filter((p): p is string => p !== null);
    // A batch opens side by side; its tabs come back in the session's order, not the reads'. The
    // launch's files, opened first, go after the session's tabs unless they are among them.
    deps.arrangeTabs?.([...outcome.restored, ...[...launched].filter((p) => !outcome.restored.includes(p))]);
    if (outcome.restored.length) await deps.refreshLibrary();
  } catch {
    // Start-up goes on with whatever came back.
  }
  return outcome;
}

/**
 * Puts back the tabs of the live record, their unsaved edits laid over them, and tells the user of the
 * document held back, with the choice to open it again; answers the tab to bring to the front.
 */
async function restoreLiveRecord(
  deps: StartupDeps,
  reason: RecoveryReason,
  record: LiveRecord | null,
): Promise<string | null> {
  const plan = record ? planLiveRestore(record) : null;
  if (plan) {
    for (const tab of plan.reopen) {
      if (!deps.isMounted()) return null;
      if (tab.url !== undefined) deps.openLiveUrl?.(tab.url, { background: true });
      else {
        try {
          await deps.open(tab.path, { background: true, deferLibraryRefresh: true });
        } catch {
          // A file gone meanwhile stays out; the rest come back.
        }
      }
    }
    try {
      deps.layRecoverySnapshot?.(plan.snapshot);
    } catch {
      // Unreadable data changes nothing; the files came back as they are on disk.
    }
    deps.arrangeTabs?.(plan.order);
  }
  offerHeld(deps, reason, plan?.held ?? []);
  return plan?.order[0] ?? null;
}

/** Tells of the documents held back and offers to open each again; they are kept for a later recovery meanwhile. */
function offerHeld(deps: StartupDeps, reason: RecoveryReason, held: readonly HeldDocument[]): void {
  setHeldDocuments(held);
  const nameOf = (h: HeldDocument) => h.entry?.document.displayName ?? baseName(h.tab.url ?? h.tab.path);
  const reopen = (h: HeldDocument) => {
    releaseHeld(h.tab.path);
    if (h.entry) {
      try {
        const path = deps.layRecoverySnapshot?.({ version: 1, activePath: h.tab.path, documents: [h.entry] });
        if (path) deps.activate(path);
      } catch {
        // Nothing to lay back: read from the file instead.
        void deps.open(h.tab.path).catch(() => {});
      }
    } else if (h.tab.url !== undefined) deps.openLiveUrl?.(h.tab.url);
    else void deps.open(h.tab.path).catch(() => {});
  };
  const [first, ...earlier] = held;
  const action = (h: HeldDocument) => ({ label: `Open ${nameOf(h)} again`, run: () => reopen(h) });
  showToast(recoveryNotice(reason, first ? nameOf(first) : null), "error", {
    sticky: true,
    ...(first ? { action: action(first) } : {}),
  });
  for (const h of earlier)
    showToast(`${nameOf(h)} is still held back from an earlier recovery.`, "info", {
      sticky: true,
      action: action(h),
    });
}

export type Startup = {
  /** Ends the subscription to files handed over by later launches. */
  stop(): void;
  /** Settles when start-up has finished. */
  done: Promise<void>;
};

export function runStartup(deps: StartupDeps): Startup {
  deps.setRestoringSession(true);
  const openQuietly = async (path: string, options?: OpenOptions) => {
    try {
      await deps.open(path, options);
    } catch {
      // The session reports its own failures; start-up goes on with the next path.
    }
  };
  // Files handed over together (a drop of several, a later launch with several) open one after another
  // in the order the host sent them: opened side by side, each tab would come in when its read
  // finished, and a small file dropped after a large one would take the large one's place.
  const handedOver: string[] = [];
  let openingHandedOver = false;
  const openHandedOver = async (path: string) => {
    handedOver.push(path);
    if (openingHandedOver) return;
    openingHandedOver = true;
    try {
      for (let next = handedOver.shift(); next !== undefined; next = handedOver.shift())
        if (deps.isMounted()) await openQuietly(next);
    } finally {
      openingHandedOver = false;
    }
  };
  const stopOpenFiles = listenHostEvent(HostEvent.openFile, (path) => void openHandedOver(path));
  const stopRefusals = listenHostEvent(HostEvent.openNameRefused, (shown) => deps.refuseUnnamable(shown));
  const stopPathRefusals = listenHostEvent(HostEvent.openPathRefused, (refused) =>
    deps.refusePath(refused.path, refused.reason),
  );
  // Said once, and kept in view until dismissed: nothing of this run will be remembered.
  const stopStorageNotice = listenHostEvent(HostEvent.storageNotice, (text) =>
    showToast(text, "error", { sticky: true }),
  );
  const stopOpenFile = () => {
    stopOpenFiles();
    stopRefusals();
    stopPathRefusals();
    stopStorageNotice();
  };
  if (!deps.isMounted()) {
    stopOpenFile();
    return { stop: () => {}, done: Promise.resolve() };
  }

  const launchPaths = deps.launchPaths
    ? deps.launchPaths().catch(() => [] as string[])
    : getInitialOpenPaths().then(
        (paths) =>
          Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [],
        () => [] as string[],
      );
  for (const text of deps.launchNotices?.() ?? []) showToast(text, "error", { sticky: true });
  // The launch's files are what the user asked for: they open at once, one after another, in front,
  // while the drafts and the session come back behind them; a session of many files would otherwise
  // keep the launched one from the screen until every one of them had been read. After a stopped
  // page the workspace comes back first, as it was, and the launch's files open after it.
  const early = !deps.recovery || deps.recovery.reason === "hung";
  const openLaunch = async (paths: readonly string[]) => {
    for (const path of paths) {
      if (!deps.isMounted()) return;
      await openQuietly(path);
    }
  };
  // Every launch file's viewer starts loading now, not only when its turn to open comes.
  void launchPaths.then((paths) => {
    for (const path of paths) {
      try {
        deps.preload?.(path);
      } catch {
        // The viewer loads when its document opens.
      }
    }
  });
  const launch: LaunchOpening = {
    paths: early ? launchPaths : Promise.resolve([]),
    opened: early ? launchPaths.then(openLaunch) : Promise.resolve(),
  };
  void deps.refreshLibrary().catch(() => {});

  // What start-up itself last put in front. Restoring takes a while; a tab put in front meanwhile by
  // anything else (the user's click, a file handed over by a later launch) stays in front.
  let chosen: string | null = deps.activePath();
  const bringToFront = (path: string) => {
    if (deps.activePath() !== chosen) return;
    chosen = path;
    deps.activate(path);
  };

  const done = (async () => {
    deleteStaleDrafts();

    const stored = storedUntitledDrafts(readStored(StorageKey.sessionOpen));
    if (stored.length) deps.restoreUntitled(stored);
    const drafts = stored.map((d) => d.path);
    const storedActive = readStored(StorageKey.sessionActive);
    const activeDraft =
      storedActive && isUntitledPath(storedActive) && drafts.includes(storedActive) ? storedActive : null;
    if (activeDraft) bringToFront(activeDraft);

    if (deps.recovery && deps.recovery.reason !== "hung") {
      const back = await restoreLiveRecord(deps, deps.recovery.reason, deps.recovery.record);
      if (!deps.isMounted()) return;
      const target = back ?? (activeDraft ? null : (drafts[0] ?? null));
      if (target) bringToFront(target);
    } else if (deps.restoreSession) {
      // The last run ended while its page did not answer: its session comes back without the document
      // that was in front (the program's grants are new, so the session's tokens bring the files back).
      const hung = deps.recovery?.record ? planLiveRestore(deps.recovery.record).held : [];
      const session = await restoreTabSession(
        deps,
        hung.map((h) => h.tab.path),
        launch,
      );
      if (!deps.isMounted()) return;
      if (deps.recovery) offerHeld(deps, deps.recovery.reason, hung);
      const target = session.active ?? (activeDraft ? null : (drafts[0] ?? session.restored[0] ?? null));
      if (target) bringToFront(target);
      if (session.missing > 0) showToast(`${session.missing} session file(s) not found`, "info");
    } else if (!activeDraft && drafts.length) {
      bringToFront(drafts[0]);
    }

    let recovered: string | null;
    try {
      recovered = await deps.restoreSetupRecovery();
    } catch {
      recovered = null;
    }
    if (!deps.isMounted()) return;
    if (recovered) bringToFront(recovered);

    deps.markHydrated();

    if (early) await launch.opened;
    else await openLaunch(await launchPaths);
    if (deps.isMounted()) deps.setRestoringSession(false);
  })();

  return { stop: stopOpenFile, done };
}
