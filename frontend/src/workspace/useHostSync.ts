import { useEffect, useRef, type MutableRefObject } from "react";
import { showToast } from "../chrome/toasts";
import { listenHostEvent, watchFiles } from "../hostBridge";
import { HostEvent, PageEvent, listenPageEvent, parseOpenUrlTabDetail } from "../keysAndEvents";
import { checkAtStartup, watchPathsOf } from "./hostSync";
import { rememberRecentUrl } from "../urls";

export type HostSyncOptions = {
  watchKey: string;
  autoCheckUpdates: boolean;
  /** Set once the start-up update check has run (owned by the workspace). */
  autoUpdateCheckRanRef: MutableRefObject<boolean>;
  openLiveUrl(url: string, options?: { background?: boolean }): void;
  /** The start-up update check; answers the version of an available update. */
  checkUpdate?: () => Promise<string | null>;
};

/** Keeps the host's watch set on the open files, runs the start-up update check and opens requested URLs. */
export function useHostSync({
  watchKey,
  autoCheckUpdates,
  autoUpdateCheckRanRef,
  openLiveUrl,
  checkUpdate,
}: HostSyncOptions) {
  useEffect(() => {
    void watchFiles(watchPathsOf(watchKey)).catch(() => {});
  }, [watchKey]);

  const checkRef = useRef(checkUpdate ?? checkAtStartup);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (!autoCheckUpdates || autoUpdateCheckRanRef.current) return;
    autoUpdateCheckRanRef.current = true;
    // A late answer after the workspace went away is dropped.
    void checkRef.current().then((version) => {
      if (mounted.current && version)
        showToast(`Quillet ${version} update is ready. Open Settings > Updates to install.`, "info");
    });
  }, [autoCheckUpdates, autoUpdateCheckRanRef]);

  const openRef = useRef(openLiveUrl);
  useEffect(() => {
    openRef.current = openLiveUrl;
  });
  useEffect(() => {
    const open = (url: string, background: boolean) => {
      rememberRecentUrl(url);
      openRef.current(url, background ? { background: true } : undefined);
    };
    const stopHost = listenHostEvent(HostEvent.openUrl, (url) => {
      if (url.trim()) open(url, false);
    });
    const stopPage = listenPageEvent(PageEvent.openUrlTab, (detail) => {
      const request = parseOpenUrlTabDetail(detail);
      if (request) open(request.url, request.background);
    });
    return () => {
      stopHost();
      stopPage();
    };
  }, []);
}
