// Showing the main window, which the host creates hidden, once the page has laid itself out. While an
// installer's setup restore is under way the window stays hidden, until a later launch brings it
// forward or the fallback delay passes. A hidden browser view runs no animation frames, so nothing
// here waits for one.

export const SETUP_RESTORE_FALLBACK_MS = 30000;
export const DEFAULT_INK = "#F7F3EC";

export type RevealDeps = {
  isSetupRestoreActive(): Promise<boolean>;
  /** The theme's page colour as the page computes it; empty when unknown. */
  readInk(): string;
  setBackgroundColor(color: string): Promise<void>;
  showWindow(): Promise<void>;
  logEvent(name: string, detail?: string): void;
  logPerf(name: string, start: number): void;
  /** When the page started, on the clock `logPerf` measures against. */
  pageStart: number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
};

export type WindowReveal = {
  /** Starts the reveal; answers the function that cancels it (for an unmounting page). */
  start(beforeShow?: () => void): () => void;
  /** Whether the window has been revealed during this page load. */
  revealed(): boolean;
};

export function createWindowReveal(deps: RevealDeps): WindowReveal {
  let revealed = false;

  // Every step is guarded on its own: a colour that cannot be set must never keep the window hidden.
  const reveal = async (beforeShow?: () => void) => {
    if (revealed) return;
    revealed = true;
    let ink: string;
    try {
      ink = deps.readInk().trim();
    } catch {
      ink = "";
    }
    try {
      await deps.setBackgroundColor(ink || DEFAULT_INK);
    } catch {
      // The window is shown in the colour it has.
    }
    try {
      beforeShow?.();
    } catch {
      // Showing matters more than whatever was to run first.
    }
    try {
      await deps.showWindow();
    } catch {
      // A later launch brings the window forward through the host.
    }
    try {
      deps.logPerf("app:shown", deps.pageStart);
    } catch {
      // Timing only.
    }
  };

  return {
    revealed: () => revealed,
    start(beforeShow) {
      let cancelled = false;
      let timer: unknown = null;
      void (async () => {
        let restoring: boolean;
        try {
          restoring = await deps.isSetupRestoreActive();
        } catch {
          restoring = false;
        }
        if (cancelled || revealed) return;
        if (!restoring) {
          await reveal(beforeShow);
          return;
        }
        deps.logEvent("app:hidden-deferred", "waiting for installer Finish");
        timer = deps.setTimer(() => {
          timer = null;
          if (cancelled) return;
          deps.logEvent("app:hidden-deferred:fallback", `${SETUP_RESTORE_FALLBACK_MS}ms elapsed`);
          void reveal(beforeShow);
        }, SETUP_RESTORE_FALLBACK_MS);
      })();
      return () => {
        cancelled = true;
        if (timer !== null) deps.clearTimer(timer);
        timer = null;
      };
    },
  };
}
