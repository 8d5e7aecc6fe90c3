// The rendered side of the MDX pane: the source is compiled (after typing settles) into a module graph,
// which a sandboxed frame runs and renders. The frame is opaque ("allow-scripts allow-modals", never
// same-origin with the app) and talks only through the frame protocol; what it posts is page input, so
// it is checked on arrival and anything that acts beyond the frame needs the user's gesture.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import * as bridge from "../../hostBridge";
import { formatForPath } from "../../hostBridge";
import { logError, logEvent } from "../../diagnostics";
import { PageEvent, firePageEvent, listenPageEvent } from "../../keysAndEvents";
import { showToast } from "../../chrome/toasts";
import { acceptFrameMessage, createGestureGate } from "../shared/frameMessages";
import { requestPrintMarkup } from "../shared/frameRequest";
import { createFrameTarget } from "../shared/frameTarget";
import { printHtml } from "../shared/print";
import type { SearchProvider } from "../shared/search";
import { usePreviewFind } from "../shared/usePreviewFind";
import { inHiddenTab } from "../shared/documentFocus";
import { compileMdx, type MdxCompileResult, type MdxModuleRecord } from "./compile";
import { mdxFrameDocument } from "./frameRuntime";
import type { MdxCompileError } from "./imports";
import { followMdxLink, type MdxLinkContext } from "./links";
import { MdxErrorCard } from "./MdxErrorCard";
import {
  FRAME_SCHEMAS,
  FromFrame,
  PRINT_ANSWER_SCHEMAS,
  ToFrame,
  findResultOf,
  mdxFindProtocol,
  sendCompiled,
} from "./mdxFrameProtocol";

export const COMPILE_DELAY_MS = 150;
export const PRINT_ANSWER_MS = 5000;
/** A document that keeps navigating its frame away is shown this many times afresh, then given up on. */
export const SELF_NAVIGATION_LIMIT = 3;

export const MDX_TEXT = {
  compiling: "Compiling…",
  printFailed: "Couldn't open print dialog",
  keptNavigating: "The MDX preview kept navigating its frame away from itself.",
} as const;

/** A random session id: the browser's UUID, else "mdx-", the time in base 36 and random characters. */
export function createMdxSessionId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // Fall through to the weaker id.
  }
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `mdx-${Date.now().toString(36)}-${random}`;
}

export type MdxPreviewFrameProps = {
  source: string;
  documentPath: string;
  onOpenPath?(path: string, options?: { background?: boolean }): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  onError?(error: MdxCompileError): void;
  /** Told of every file granted for this document (imports and followed links). */
  onImportGranted?(path: string): void;
  active?: boolean;
  /** Whether the page's print request is this preview's to answer (the source drawer is closed). */
  printPreview?: boolean;
};

type Graph = { entryId: string; modules: Record<string, MdxModuleRecord> };
type Phase = "idle" | "compiling" | "ok" | "error";

export function MdxPreviewFrame(props: MdxPreviewFrameProps) {
  const { source, documentPath } = props;
  const active = props.active ?? true;
  const [sessionId, setSessionId] = useState(createMdxSessionId);
  const frameDoc = useMemo(() => mdxFrameDocument(sessionId), [sessionId]);
  const [loaded, setLoaded] = useState(false);
  const [phase, setPhase] = useState<Phase>("idle");
  const [graph, setGraph] = useState<Graph | null>(null);
  const [compileError, setCompileError] = useState<MdxCompileError | null>(null);
  const [runtimeError, setRuntimeError] = useState<string | null>(null);
  const [gaveUp, setGaveUp] = useState(false);
  const [height, setHeight] = useState<number | null>(null);
  const [target] = useState(createFrameTarget);
  const attachFrame = useCallback((frame: HTMLIFrameElement | null) => target.attach(frame), [target]);
  const compileToken = useRef(0);
  const loads = useRef(0);
  const selfNavigations = useRef(0);
  const gate = useRef(createGestureGate());

  const latest = useRef({ props, sessionId });
  useEffect(() => {
    latest.current = { props, sessionId };
  });

  // ---- compiling, once typing settles; a result for an older source is dropped
  useEffect(() => {
    const token = ++compileToken.current;
    const timer = setTimeout(() => {
      setPhase("compiling");
      setCompileError(null);
      setRuntimeError(null);
      const onGrant = (path: string) => latest.current.props.onImportGranted?.(path);
      compileMdx(source, { documentPath, rootPath: documentPath, onGrant })
        .catch((err: unknown): MdxCompileResult => ({
          ok: false,
          error: { kind: "internal", message: err instanceof Error ? err.message : String(err) },
        }))
        .then((result) => {
          if (token !== compileToken.current) return;
          if (result.ok) {
            setGraph({ entryId: result.entryId, modules: result.modules });
            setPhase("ok");
            selfNavigations.current = 0;
            return;
          }
          setCompileError(result.error);
          setPhase("error");
          logEvent("mdx:compile-error", `${result.error.kind}: ${result.error.message}`);
          latest.current.props.onError?.(result.error);
        });
    }, COMPILE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [source, documentPath]);

  // The frame element of a session shows that session's document until the document navigates it away.
  // Set before any effect of the same render runs, so an older session's cleanup already finds its
  // session ended.
  useLayoutEffect(() => {
    target.show(gaveUp ? null : sessionId);
    return () => target.end();
  }, [target, sessionId, gaveUp]);

  // ---- the graph goes to the frame once it has loaded, and again with every new graph
  useEffect(() => {
    if (!loaded || !graph) return;
    sendCompiled(target, sessionId, graph.entryId, graph.modules);
  }, [target, loaded, graph, sessionId]);

  // A second load of one frame document means the document navigated its frame itself: whatever is shown
  // now is not ours, so it gets a fresh session and a new frame, and the old one is never posted to again.
  const onFrameLoad = useCallback(() => {
    loads.current++;
    if (loads.current === 1) {
      setLoaded(true);
      return;
    }
    loads.current = 0;
    // From here on nothing is posted to, or taken from, the window that navigated away.
    target.end();
    setLoaded(false);
    setRuntimeError(null);
    setHeight(null);
    selfNavigations.current++;
    if (selfNavigations.current > SELF_NAVIGATION_LIMIT) {
      setGaveUp(true);
      return;
    }
    setSessionId(createMdxSessionId());
  }, [target]);

  // ---- find
  const { resolveFindResult } = usePreviewFind({
    frame: target,
    sessionId,
    enabled: graph !== null && !compileError && !runtimeError && !gaveUp,
    kind: "markdown-preview",
    protocol: mdxFindProtocol,
    registerSearchProvider: props.registerSearchProvider,
  });

  // ---- links
  const follow = useCallback((href: string, newTab: boolean) => {
    const p = latest.current.props;
    const ctx: MdxLinkContext = {
      documentPath: p.documentPath,
      grant: bridge.grantRelativeFile,
      formatForPath,
      onGranted: (path) => latest.current.props.onImportGranted?.(path),
      openUrlTab: (url, background) =>
        firePageEvent(PageEvent.openUrlTab, background ? { url, background } : url),
      openExternal: (url) => void bridge.openExternal(url).catch(() => {}),
      openPath: (path, background) =>
        latest.current.props.onOpenPath?.(path, background ? { background: true } : undefined),
      blocked: (h) => logEvent("mdx:link-blocked", h),
    };
    void followMdxLink(href, newTab, ctx);
  }, []);

  // ---- messages from the frame
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const m = acceptFrameMessage(e, {
        frameWindow: target.windowFor(latest.current.sessionId),
        sessionId: latest.current.sessionId,
        schemas: FRAME_SCHEMAS,
      });
      if (!m) return;
      switch (m.type) {
        case FromFrame.link:
          // Only a click in the preview follows a link, and one click follows one link.
          if (gate.current()) follow(m.href as string, m.newTab === true);
          break;
        case FromFrame.findOpen:
          firePageEvent(PageEvent.openFind);
          break;
        case FromFrame.findResult:
          resolveFindResult(m.requestId as number, findResultOf(m));
          break;
        case FromFrame.height:
          setHeight(Math.max(0, Math.min(10_000_000, m.height as number)));
          break;
        case FromFrame.runtimeError: {
          const name = m.name as string;
          const message = m.message as string;
          setRuntimeError(message || name);
          logEvent("mdx:runtime-error", name ? `${name}: ${message}` : message);
          break;
        }
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [target, follow, resolveFindResult]);

  // ---- printing: the frame's markup, asked for and taken only as the answer, sanitised by printHtml
  const print = useCallback(async () => {
    const failed = (detail: string) => {
      logError("print:failed", detail);
      showToast(MDX_TEXT.printFailed, "error");
    };
    try {
      const { sessionId } = latest.current;
      const frame = target.windowFor(sessionId);
      if (!frame) throw new Error("the preview is not shown");
      const html = await requestPrintMarkup({
        frame,
        sessionId,
        type: ToFrame.print,
        schemas: PRINT_ANSWER_SCHEMAS,
        timeoutMs: PRINT_ANSWER_MS,
        timeoutMessage: "the preview did not answer the print request",
      });
      if (!(await printHtml(html))) failed("mdx");
    } catch (err) {
      failed(`mdx: ${err instanceof Error ? err.message : String(err)}`);
    }
  }, [target]);

  const printPreview = props.printPreview ?? true;
  useEffect(() => {
    if (!active || !printPreview) return;
    return listenPageEvent(PageEvent.print, (_d, e) => {
      if (e.defaultPrevented || inHiddenTab(target.element())) return;
      e.preventDefault();
      void print();
    });
  }, [active, printPreview, print, target]);

  const shownError: MdxCompileError | null =
    compileError ??
    (gaveUp
      ? { kind: "internal", message: MDX_TEXT.keptNavigating }
      : runtimeError !== null
        ? { kind: "internal", message: runtimeError }
        : null);

  return (
    <div className="ql-mdx-preview relative min-h-full" data-ql-mdx-phase={phase}>
      {shownError && <MdxErrorCard error={shownError} documentPath={documentPath} />}
      {phase === "compiling" && (
        <div
          className="pointer-events-none absolute top-2 right-3 z-10 rounded bg-panel px-2 py-0.5 text-xs text-paper shadow"
          data-ql-mdx-compiling=""
        >
          {MDX_TEXT.compiling}
        </div>
      )}
      {!gaveUp && (
        <iframe
          key={sessionId}
          ref={attachFrame}
          title="MDX preview"
          sandbox="allow-scripts allow-modals"
          srcDoc={frameDoc}
          onLoad={onFrameLoad}
          className="block w-full border-0"
          style={{
            height: height === null ? "100%" : `${height}px`,
            minHeight: height === null ? "60vh" : undefined,
          }}
        />
      )}
    </div>
  );
}
