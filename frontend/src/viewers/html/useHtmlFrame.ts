// The frame's document for the page shown: built (running or as a sanitised copy) from the text last
// applied, in a session of its own. A page that navigates its frame away from our document gets a
// fresh session and our document back, a few times, and is then given up on. The navigation shows
// as a second load of the frame, or, when the page leaves before our document has loaded, as our
// document's leaving message; either way one document's departure is counted once.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { logEvent } from "../../diagnostics";
import { acceptFrameMessage, createSessionId } from "../shared/frameMessages";
import type { FrameTarget } from "../shared/frameTarget";
import { buildInteractiveDocument, buildPreviewDocument } from "./frameDocuments";
import { FRAME_SCHEMAS, FromFrame } from "./htmlFrameProtocol";
import type { LinkMode } from "./links";
import { assetFoldersOutsideRoot } from "./siteNotices";

/** A page that keeps navigating its frame away is shown this many times afresh, then given up on. */
export const SELF_NAVIGATION_LIMIT = 3;

export const KEPT_NAVIGATING = "The page kept navigating its frame away from itself.";

/** The text of one page as the frame shows it (edits in the drawer reach it after a pause). */
export type Applied = { page: string; text: string };
/** A document for the frame, the session it was built for and its own name (none for the blank page). */
type Frame = { key: string; doc: string; sessionId: string | null; docId: string | null };

function inkColour(): string {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue("--ink").trim();
    if (v && !/[;{}<>"]/.test(v)) return v;
  } catch {
    // No styles yet.
  }
  return "#f7f4ee";
}

function blankFrameDocument(): string {
  return (
    `<!doctype html><html><head><meta name="viewport" content="width=device-width, initial-scale=1"></head>` +
    `<body style="margin:0;min-height:100vh;background:${inkColour()}"></body></html>`
  );
}

export function useHtmlFrame(opts: {
  /** Where messages to the frame that shows `frame` go. */
  target: FrameTarget;
  entryPath: string;
  page: string;
  mode: LinkMode;
  applied: Applied | null;
  fragment: string | undefined;
  /** Where the page was scrolled to, and its zoom, as the frame last reported them. */
  scrollY: RefObject<number>;
  zoom: RefObject<number>;
}) {
  const { target, entryPath, page, mode, applied, fragment, scrollY, zoom } = opts;
  const [sessionId, setSessionId] = useState(createSessionId);
  const [nonce, setNonce] = useState(0);
  const [frame, setFrame] = useState<Frame>(() => ({
    key: "blank",
    doc: blankFrameDocument(),
    sessionId: null,
    docId: null,
  }));
  const [error, setError] = useState<string | null>(null);
  /** The folders above the site's root that the page shown keeps its styles and scripts in. */
  const [outsideRoot, setOutsideRoot] = useState<string[]>([]);
  const buildToken = useRef(0);
  const loads = useRef(0);
  const loading = useRef<HTMLIFrameElement | null>(null);
  const selfNavigations = useRef(0);
  /** The frame as last committed, and the one document of it whose departure was counted last. */
  const shown = useRef<Frame>(frame);
  const departed = useRef<string | null>(null);
  /** The sanitised copy that the preview prints; null while the page runs. */
  const printable = useRef<string | null>(null);
  // The page's files as last read, for every build until a reload: an edit in the drawer or a link to
  // a page of the same site asks the host for none of them again.
  const reads = useRef(new Map<string, Promise<unknown>>());

  useEffect(() => {
    if (!applied || applied.page !== page) return;
    const token = ++buildToken.current;
    const y = scrollY.current;
    const key = `${mode}|${page}|${nonce}`;
    const docId = createSessionId();
    if (mode === "interactive") logEvent("html:build", `${page} nonce=${nonce}`);
    const onAssetReferences = (refs: string[]) => {
      if (token !== buildToken.current) return;
      const folders = assetFoldersOutsideRoot(page, entryPath, refs);
      setOutsideRoot((old) => (old.join("\n") === folders.join("\n") ? old : folders));
    };
    const build =
      mode === "interactive"
        ? buildInteractiveDocument({
            html: applied.text,
            docPath: page,
            sessionId,
            docId,
            rootPath: entryPath,
            fragment,
            scrollY: y,
            reads: reads.current,
            onAssetReferences,
          }).then((doc) => ({ doc, printable: null }))
        : buildPreviewDocument({
            html: applied.text,
            docPath: page,
            sessionId,
            rootPath: entryPath,
            scrollY: y,
            fragment,
            bridge: { zoom: zoom.current },
            reads: reads.current,
            onAssetReferences,
          }).then((r) => ({ doc: r.html, printable: r.printable }));
    build.then(
      (r) => {
        if (token !== buildToken.current) return;
        loads.current = 0;
        printable.current = r.printable;
        setFrame({ key, doc: r.doc, sessionId, docId });
        setError(null);
      },
      (err: unknown) => {
        if (token !== buildToken.current) return;
        setError(err instanceof Error ? err.message : String(err));
      },
    );
  }, [mode, applied, page, sessionId, entryPath, nonce, fragment, scrollY, zoom]);

  // Messages go to the frame while it shows the document of their session (the element is in place by
  // the time this runs, before any effect of the render).
  useLayoutEffect(() => {
    shown.current = frame;
    target.show(frame.sessionId);
    return () => target.end();
  }, [target, frame]);

  // The page navigated its frame itself: whatever is shown now is not ours, so nothing more is posted to
  // it; it gets a fresh session and our document back. Counted once per document: the frame that went
  // on navigating while our document is rebuilt neither counts again nor cancels that build.
  const navigatedAway = useCallback(() => {
    const docId = shown.current.docId;
    if (docId === null || departed.current === docId) return;
    departed.current = docId;
    target.end();
    selfNavigations.current++;
    buildToken.current++;
    if (selfNavigations.current > SELF_NAVIGATION_LIMIT) {
      setError(KEPT_NAVIGATING);
      return;
    }
    setSessionId(createSessionId());
    setNonce((n) => n + 1);
  }, [target]);

  // A second load of one built document in one frame element is a navigation. A new element for the
  // same document (the preview shown again after the source had the whole tab) loads it afresh, which
  // is none.
  const onFrameLoad = useCallback(
    (element: HTMLIFrameElement) => {
      if (loading.current !== element) {
        loading.current = element;
        loads.current = 0;
      }
      loads.current++;
      if (loads.current >= 2) navigatedAway();
    },
    [navigatedAway],
  );

  // Our document said it is leaving while it is the one shown: the page is navigating the frame away.
  // Its leaving after we replaced it (a new build, the frame taken down) names another document or
  // comes from a window that is not the frame's now, and is no navigation.
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const f = shown.current;
      if (f.sessionId === null) return;
      const m = acceptFrameMessage(e, {
        frameWindow: target.windowFor(f.sessionId),
        sessionId: f.sessionId,
        schemas: FRAME_SCHEMAS,
      });
      if (m?.type === FromFrame.leaving && m.doc === f.docId) navigatedAway();
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [target, navigatedAway]);
  useEffect(() => {
    selfNavigations.current = 0;
  }, [applied]);

  /** Builds the frame's document afresh, as a reload does, with every file read again. */
  const rebuild = useCallback(() => {
    reads.current = new Map();
    setNonce((n) => n + 1);
  }, []);

  return { sessionId, frame, error, printable, outsideRoot, onFrameLoad, rebuild };
}
