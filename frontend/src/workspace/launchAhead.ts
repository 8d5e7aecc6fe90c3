// A launch's files, started as the page starts rather than once the workspace has rendered and
// restored its session: the paths the program was started with are asked for at once, each one's
// viewer module (and a PDF's engine) starts loading, and its document starts being read. Start-up
// later takes the same paths, and the first open of each takes its read, so nothing is asked twice.
// The page's thread would otherwise sit idle for these round trips and module loads while it renders
// the chrome, and do them only after.

import {
  formatForPath,
  getInitialOpenPaths,
  listenHostEvent,
  readDocument,
  type OpenDocument,
} from "../hostBridge";
import { HostEvent } from "../keysAndEvents";
import { startPictureAhead } from "../viewers/image/pictureLoad";
import { preloadViewer, viewersForFormat } from "./DocumentRouter";

/** A read not taken within this long is let go: an open after it reads the file as it is then. */
export const READ_AHEAD_FRESH_MS = 10000;

export type LaunchAheadDeps = {
  initialPaths(): Promise<unknown>;
  /** Starts loading what the viewer of a path needs; settles once it has loaded (or failed to). */
  preload(path: string): Promise<unknown> | void;
  read(path: string): Promise<OpenDocument>;
  now(): number;
  /**
   * Listens for the host's word that this run keeps nothing, which it says once, as it answers the
   * launch paths: asked this early, no one else listens yet.
   */
  listenNotices(handler: (text: string) => void): () => void;
};

export type LaunchAhead = {
  /** Asks for the launch paths and starts on each (once; later calls, and calls after `paths`, do nothing). */
  start(): void;
  /**
   * The launch paths (empty when the host answers none or fails), taken once: the answer started
   * ahead goes to the first caller, and a later call (a workspace mounted again) asks afresh.
   */
  paths(): Promise<string[]>;
  /** The read started for `path`, once, while it is fresh; null otherwise. */
  takeRead(path: string): Promise<OpenDocument> | null;
  /**
   * Settles once the first launch file's work that can start before the workspace renders has
   * started: for a photo, once its read is answered (its bytes are then read and decoded meanwhile);
   * for any other file once its viewer's module has run, which would otherwise wait behind the
   * workspace's first render and frame; at once when nothing was started.
   */
  headStart(): Promise<void>;
  /**
   * What the host said with the answer before start-up took it, taken once. From `paths` on, start-up
   * listens itself, so a word that comes after that reaches it and not this.
   */
  takeNotices(): string[];
};

function launchPathsOf(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

export function createLaunchAhead(deps: LaunchAheadDeps): LaunchAhead {
  let started = false;
  // The answer started ahead, until start-up takes it.
  let paths: Promise<string[]> | null = null;
  const reads = new Map<string, { read: Promise<OpenDocument>; at: number }>();
  const viewers = new Map<string, Promise<unknown>>();
  const notices: string[] = [];
  let stopNotices: (() => void) | null = null;
  let first: Promise<void> = Promise.resolve();

  const ask = () => {
    started = true;
    const answer = deps.initialPaths().then(launchPathsOf, () => [] as string[]);
    void answer.then((list) => {
      for (const path of new Set(list)) {
        try {
          const loaded = deps.preload(path)?.catch(() => {});
          if (loaded) viewers.set(path, loaded);
        } catch {
          // The viewer loads when its document opens.
        }
        // A read of an earlier ask is replaced: this one is of the file as it is now.
        const read = deps.read(path);
        // Its failure is the open's to report, when the open takes it.
        read.catch(() => {});
        reads.set(path, { read, at: deps.now() });
      }
    });
    first = answer.then((list) => {
      if (!list.length) return undefined;
      if (formatForPath(list[0]) !== "image") return viewers.get(list[0])?.then(() => {});
      return reads.get(list[0])?.read.then(
        () => {},
        () => {},
      );
    });
    return answer;
  };
  const start = () => {
    if (started) return;
    stopNotices = deps.listenNotices((text) => notices.push(text));
    paths = ask();
  };

  return {
    start,
    paths() {
      stopNotices?.();
      stopNotices = null;
      const answer = paths ?? ask();
      paths = null;
      return answer;
    },
    takeNotices: () => notices.splice(0),
    headStart: () => first,
    takeRead(path) {
      const ahead = reads.get(path);
      if (!ahead) return null;
      reads.delete(path);
      return deps.now() - ahead.at <= READ_AHEAD_FRESH_MS ? ahead.read : null;
    },
  };
}

/** The page's one start on its launch's files; the page's entry starts it before the workspace renders. */
export const launchAhead = createLaunchAhead({
  initialPaths: getInitialOpenPaths,
  preload: (path) => Promise.all(viewersForFormat(formatForPath(path)).map(preloadViewer)),
  read: (path) => {
    const read = readDocument(path);
    // A photo's bytes are read and decoded while the workspace starts, for its viewer to take.
    read.then(
      (doc) => {
        if (doc.format === "image" && doc.assetUrl) startPictureAhead(doc.assetUrl);
      },
      () => {},
    );
    return read;
  },
  now: () => Date.now(),
  listenNotices: (handler) => listenHostEvent(HostEvent.storageNotice, handler),
});
