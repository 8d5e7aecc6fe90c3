import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { OpenDocument } from "../hostBridge";
import type { Settings } from "../settings";
import { StorageKey } from "../keysAndEvents";
import { readStored } from "../storage";
import { formatForPath } from "../hostBridge";
import { preloadViewer, viewersForFormat } from "./DocumentRouter";
import { launchAhead } from "./launchAhead";
import { parseLiveRecord, recoveryReasonOf } from "./liveRecovery";
import { runStartup, type Startup, type StartupDeps } from "./startup";
import { arrangedTabs } from "./tabs";
import type { Documents } from "./useDocuments";
import { ZOOM_BADGE_MS, wheelStep, zoomScaleFor, zoomedSize, type ZoomScale } from "./zoom";

function useLatest<T>(value: T) {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * Whether the host loaded the page again after ending its web process, with the live record it left;
 * the reason is taken off the address, so that a later reload is an ordinary one.
 */
function takeRecovery(): StartupDeps["recovery"] {
  if (typeof window === "undefined") return undefined;
  const reason = recoveryReasonOf(window.location.search);
  if (!reason) return undefined;
  try {
    window.history.replaceState(null, "", window.location.pathname);
  } catch {
    // The address keeps its query; the record is read only once anyway.
  }
  return { reason, record: parseLiveRecord(readStored(StorageKey.liveWorkspace)) };
}

/**
 * Runs start-up once for the workspace. A remount straight after the unmount (as React's strict mode
 * does in development) keeps the run that is under way rather than starting another, which would find
 * the launch paths already taken. Answers whether start-up has finished: the session is back, the
 * launch paths are open and files handed over by later launches are taken.
 */
export function useStartup(docs: Documents, restoreSession: boolean): boolean {
  const latest = useLatest(docs);
  const run = useRef<{ startup: Startup | null; mounted: boolean } | null>(null);
  const restoreRef = useRef(restoreSession);
  const [started, setStarted] = useState(false);
  useEffect(() => {
    let state = run.current;
    if (!state) {
      const fresh = { startup: null as Startup | null, mounted: true };
      run.current = state = fresh;
      fresh.startup = runStartup({
        restoreSession: restoreRef.current,
        open: (path, options) => latest.current.session.open(path, options),
        launchPaths: () => launchAhead.paths(),
        launchNotices: () => launchAhead.takeNotices(),
        preload: (path) => viewersForFormat(formatForPath(path)).forEach(preloadViewer),
        arrangeTabs: (paths) => latest.current.store.setOpenDocs((tabs) => arrangedTabs(tabs, paths)),
        refuseUnnamable: (shown) => latest.current.session.refuseUnnamable(shown),
        refusePath: (shown, reason) => latest.current.session.refusePath(shown, reason),
        activate: (path) => latest.current.session.activate(path),
        activePath: () => latest.current.store.activePath(),
        refreshLibrary: () => latest.current.library.library.refreshLibrary(),
        restoreUntitled: (paths) => latest.current.session.restoreUntitled(paths),
        restoreSetupRecovery: () => latest.current.session.restoreSetupRecovery(),
        setRestoringSession: (on) => latest.current.session.setRestoringSession(on),
        markHydrated: () => latest.current.markHydrated(),
        isMounted: () => fresh.mounted,
        recovery: takeRecovery(),
        layRecoverySnapshot: (snapshot) => latest.current.session.layRecoverySnapshot(snapshot),
        openLiveUrl: (url, options) => latest.current.session.openLiveUrl(url, options),
      });
      void fresh.startup.done.then(() => {
        if (fresh.mounted) setStarted(true);
      });
    }
    const current = state;
    current.mounted = true;
    return () => {
      current.mounted = false;
      setTimeout(() => {
        if (!current.mounted) current.startup?.stop();
      }, 0);
    };
  }, [latest]);
  return started;
}

// Files dragged from a file manager come as "Files", or on some desktops only as their URI list (the
// page may not read the list before the drop, so any URI list counts: the host opens only local files).
function carriesFiles(e: DragEvent): boolean {
  const types = e.dataTransfer?.types;
  return !!types && Array.from(types).some((t) => t === "Files" || t === "text/uri-list");
}

/**
 * The host opens dropped files itself, in tabs of their own, and hands their paths to the page. So a
 * file dropped anywhere on the page is stopped before any element sees it: an editor would otherwise
 * insert the file's text, and the engine would insert its address into editable content. Other drags
 * (text moved within an editor) go on as usual. Answers the function that removes the guard.
 */
export function guardFileDrops(target: Window, dropped: () => void): () => void {
  const guard = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.stopPropagation();
    dropped();
  };
  target.addEventListener("drop", guard, { capture: true });
  return () => target.removeEventListener("drop", guard, { capture: true });
}

/** Whether a file drag is over the window. Nested elements fire their own enters and leaves, so they are counted. */
export function useDropOverlay(): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let depth = 0;
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth += 1;
      setShown(true);
    };
    const over = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth -= 1;
      if (depth <= 0) {
        depth = 0;
        setShown(false);
      }
    };
    const drop = () => {
      depth = 0;
      setShown(false);
    };
    const unguard = guardFileDrops(window, drop);
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      unguard();
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);
  return shown;
}

/**
 * Ctrl+wheel over the document area changes the reading or source text size. Steps are summed and
 * applied once per animation frame; a badge shows the new size for a moment.
 */
export function useWheelZoom(
  plane: RefObject<HTMLElement | null>,
  active: OpenDocument | null,
  view: string,
  settings: Settings,
  update: (patch: Partial<Settings>) => void,
): string | null {
  const latest = useLatest({ active, view, settings, update });
  const [badge, setBadge] = useState<string | null>(null);
  const badgeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<{ steps: number; scale: ZoomScale } | null>(null);
  const frame = useRef<number | null>(null);

  const flush = useCallback(() => {
    frame.current = null;
    const p = pending.current;
    pending.current = null;
    if (!p) return;
    const { settings: s, update: apply } = latest.current;
    const next = zoomedSize(p.scale, s, p.steps);
    if (!next.changed) return;
    apply({ [p.scale.setting]: next.value });
    setBadge(next.badge);
    if (badgeTimer.current !== null) clearTimeout(badgeTimer.current);
    badgeTimer.current = setTimeout(() => {
      badgeTimer.current = null;
      setBadge(null);
    }, ZOOM_BADGE_MS);
  }, [latest]);

  useEffect(() => {
    const el = plane.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const { active: doc, view: v } = latest.current;
      if (!doc) return;
      const target = e.target as Element | null;
      const overSource = !!target?.closest?.(".cm-editor");
      const scale = zoomScaleFor(doc.format, v, overSource);
      if (!scale) return;
      e.preventDefault();
      e.stopPropagation();
      const step = wheelStep(e.deltaY);
      if (pending.current && pending.current.scale === scale) pending.current.steps += step;
      else pending.current = { steps: step, scale };
      if (frame.current === null) frame.current = requestAnimationFrame(flush);
    };
    el.addEventListener("wheel", onWheel, { capture: true, passive: false });
    return () => el.removeEventListener("wheel", onWheel, { capture: true });
  }, [plane, latest, flush]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      if (badgeTimer.current !== null) clearTimeout(badgeTimer.current);
    },
    [],
  );
  return badge;
}
