// The host's update service and restart.

import { HostEvent } from "../keysAndEvents";
import { hostTransport, invokeCommand, isDesktopHost } from "./transport";

export type UpdateProgress =
  | { event: "Started"; contentLength?: number }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };
export type AvailableUpdate = {
  version: string;
  downloadAndInstall(onEvent: (progress: UpdateProgress) => void): Promise<void>;
};

function isUpdateProgress(v: unknown): v is UpdateProgress {
  if (typeof v !== "object" || v === null) return false;
  const e = (v as { event?: unknown }).event;
  if (e === "Progress") return typeof (v as { chunkLength?: unknown }).chunkLength === "number";
  return e === "Started" || e === "Finished";
}

/**
 * Asks the host's update service for a newer release: none when this build is current; rejects with
 * the service's text when the check fails. The download is verified against the release key before
 * anything is kept, and the verified package goes to the desktop's installer.
 */
export async function checkForUpdateService(): Promise<AvailableUpdate | null> {
  if (!isDesktopHost()) return null;
  const answer = await invokeCommand<unknown>("check_for_update");
  if (typeof answer !== "object" || answer === null) return null;
  const version = (answer as { version?: unknown }).version;
  if (typeof version !== "string") return null;
  return {
    version,
    async downloadAndInstall(onEvent) {
      const stop = hostTransport().listen(HostEvent.updateProgress, (payload) => {
        if (isUpdateProgress(payload)) onEvent(payload);
      });
      try {
        await invokeCommand("download_and_install_update");
      } finally {
        stop();
      }
    },
  };
}

/**
 * Restarts the program. The package manager replaces a package-managed program, so nothing restarts
 * here: the installer the verified package was handed to takes it from there.
 */
export async function relaunchApp(): Promise<void> {}
