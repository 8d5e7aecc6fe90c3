// Checking for a newer release and installing it: the last answer is cached for a short while, an
// answer that a newer check has overtaken is dropped, and a download reports its progress.

import { version as packageVersion } from "../../package.json";
import { logError } from "../diagnostics";
import { checkForUpdateService, relaunchApp, type AvailableUpdate, type UpdateProgress } from "../hostBridge";
import { StorageKey, parseUpdateCheckRecord, type UpdateCheckRecord } from "../keysAndEvents";
import { readStored, writeStored } from "../storage";
import { checkAtStartup } from "./hostSync";

export const APP_VERSION: string = packageVersion;

export type UpdateState = "checking" | "current" | "available" | "installing" | "failed" | "install-failed";

export const CURRENT_CACHE_MS = 30_000;
export const INSTALL_DID_NOT_FINISH = "The updater could not finish installing this release.";

export type UpdaterDeps = {
  check(): Promise<AvailableUpdate | null>;
  relaunch(): Promise<void>;
  now(): number;
  readCache(): string | null;
  writeCache(text: string): void;
  logError(name: string, detail: string): void;
  appVersion: string;
};

export type InstallReport = {
  state(state: UpdateState): void;
  error(message: string): void;
  /** Whole percent received, 0 while the size is not known. */
  progress?(percent: number): void;
};

export type Updater = {
  checkForUpdate(
    reportVersion: (v: string) => void,
    reportState: (s: UpdateState) => void,
    /** Hears why a check failed, in the host's words, when it gave any. */
    reportFailure?: (reason: string) => void,
  ): Promise<UpdateState>;
  installUpdate(report: InstallReport): Promise<void>;
  checkAtStartup(): Promise<string | null>;
};

function messageOf(err: unknown): string | null {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string")
    return (err as { message: string }).message;
  return null;
}

/** Received ÷ total as a whole percent within 0 to 100; 0 while the total is unknown. */
export function progressPercent(received: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export function createUpdater(deps: UpdaterDeps): Updater {
  let held: AvailableUpdate | null = null;
  let generation = 0;

  const store = (record: UpdateCheckRecord) => deps.writeCache(JSON.stringify(record));

  return {
    async checkForUpdate(reportVersion, reportState, reportFailure) {
      held = null;
      const mine = ++generation;
      const cached = parseUpdateCheckRecord(deps.readCache());
      if (cached?.state === "current" && deps.now() - cached.checkedAt < CURRENT_CACHE_MS) {
        reportVersion(cached.version);
        reportState("current");
        return "current";
      }
      reportState("checking");
      // A later check owns the answer; this one's result goes nowhere.
      const stale = () => mine !== generation;
      try {
        const update = await deps.check();
        if (stale()) return "checking";
        if (!update) {
          reportVersion(deps.appVersion);
          reportState("current");
          store({ checkedAt: deps.now(), state: "current", version: deps.appVersion });
          return "current";
        }
        reportVersion(update.version);
        held = update;
        reportState("available");
        store({ checkedAt: deps.now(), state: "available", version: update.version });
        return "available";
      } catch (err) {
        if (stale()) return "checking";
        const reason = messageOf(err)?.trim();
        if (reason) reportFailure?.(reason);
        // A check that did not get through says so, whatever an older answer said: reporting the
        // cached "current" would tell the user they are up to date when nobody asked.
        reportState("failed");
        return "failed";
      }
    },

    async installUpdate(report) {
      const update = held;
      if (!update) return;
      held = null;
      report.state("installing");
      let total = 0;
      let received = 0;
      const onEvent = (p: UpdateProgress) => {
        if (p.event === "Started") {
          total = typeof p.contentLength === "number" && p.contentLength > 0 ? p.contentLength : 0;
          received = 0;
          report.progress?.(0);
        } else if (p.event === "Progress") {
          received += p.chunkLength;
          report.progress?.(progressPercent(received, total));
        } else if (p.event === "Finished") {
          report.progress?.(100);
        }
      };
      try {
        await update.downloadAndInstall(onEvent);
        await deps.relaunch();
      } catch (err) {
        const message = messageOf(err) ?? INSTALL_DID_NOT_FINISH;
        report.error(message);
        deps.logError("update:install-failed", message);
        report.state("install-failed");
      }
    },

    checkAtStartup: () => checkAtStartup(deps.check),
  };
}

export const updater: Updater = createUpdater({
  check: checkForUpdateService,
  relaunch: relaunchApp,
  now: () => Date.now(),
  readCache: () => readStored(StorageKey.updateCheck),
  writeCache: (text) => void writeStored(StorageKey.updateCheck, text),
  logError,
  appVersion: APP_VERSION,
});
