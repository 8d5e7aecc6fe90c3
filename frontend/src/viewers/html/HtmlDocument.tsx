// An HTML document and the local pages it links to, in one tab: running in a sandboxed frame
// (interactive) or as a sanitised static copy (preview), with back and forward between the site's
// pages, a source drawer, an inspect menu, find, zoom and print. Page texts come from the workspace's
// page buffers; this viewer never reads or writes a file itself.
//
// Both frames are opaque ("allow-scripts" only, never same-origin with the app) and reach the viewer
// only through the frame protocol. What a frame posts is page input: it is checked on arrival, and
// whatever acts beyond the frame needs the user's gesture.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { EditorView } from "@codemirror/view";
import { EditorView as CodeMirrorView } from "@codemirror/view";
import * as bridge from "../../hostBridge";
import { formatForPath, type ViewMode } from "../../hostBridge";
import { logError, logEvent } from "../../diagnostics";
import { PageEvent, firePageEvent, listenPageEvent } from "../../keysAndEvents";
import { useSettings } from "../../SettingsProvider";
import { showToast } from "../../chrome/toasts";
import { useEditSnapshot, type GetEditSnapshot, type SubscribeEdits } from "../../chrome/useEditSnapshot";
import type { HtmlRouterProps } from "../contract";
import type { SearchProvider } from "../shared/search";
import type { EditorViewState } from "../text/TextEditor";
import { acceptFrameMessage, createGestureGate, userIsActive } from "../shared/frameMessages";
import { createFrameTarget } from "../shared/frameTarget";
import { frameThemeCss } from "../shared/frameTheme";
import { PreviewNotice } from "../shared/PreviewNotice";
import { PreviewToolbar } from "../shared/PreviewToolbar";
import { viewportForWidth, type PreviewViewport } from "../shared/previewViewport";
import { usePreviewFind } from "../shared/usePreviewFind";
import { inHiddenTab } from "../shared/documentFocus";
import {
  FRAME_SCHEMAS,
  FromFrame,
  findResultOf,
  htmlFindProtocol,
  inspectTargetOf,
  sendApplyCss,
  sendApplyTheme,
  sendScrollToInspect,
  sendScrollTop,
  sendSelectAll,
  type InspectTarget,
} from "./htmlFrameProtocol";
import { HtmlFrameView } from "./HtmlFrameView";
import { HtmlInspectMenu, type InspectMenuState } from "./HtmlInspectMenu";
import { HtmlSourceDrawer } from "./HtmlSourceDrawer";
import { LinkedFileNotFoundPrompt } from "./LinkedFileNotFoundPrompt";
import { followLink, localLinkTarget, openGrantedLink, type LinkContext, type LinkMode } from "./links";
import {
  canGoBack,
  canGoForward,
  currentPage,
  moveInHistory,
  navigateTo,
  startNavigation,
} from "./navigation";
import { printHtmlPage } from "./printPage";
import { SITE_TEXT } from "./siteNotices";
import { findSourceRange } from "./sourceRanges";
import { differsOnlyInStyles, styleTexts } from "./styleEdits";
import { KEPT_NAVIGATING, useHtmlFrame, type Applied } from "./useHtmlFrame";

export const LIVE_CSS_DELAY_MS = 200;
export const REBUILD_DELAY_MS = 250;
export const RELOAD_WINDOW_MS = 1500;
export const ZOOM_BADGE_MS = 900;
export { PRINT_ANSWER_MS } from "./printPage";
export { SELF_NAVIGATION_LIMIT } from "./useHtmlFrame";

export const HTML_TEXT = {
  previewFailed: "Preview failed",
  keptNavigating: KEPT_NAVIGATING,
  printFailed: "Couldn't open print dialog",
} as const;

export type HtmlDocumentProps = Omit<HtmlRouterProps, "initialPreviewScrollY" | "onPreviewScroll"> & {
  entryPath: string;
  view: ViewMode;
  text: string;
  /** The entry's text as last read or saved, against which its edits count as unsaved. */
  savedText?: string;
  /** The entry's edits as they are typed (the router's `text` follows only at the workspace's renders). */
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  onChange(text: string): void;
  registerSearchProvider?(provider: SearchProvider | null): void;
  findBar?: ReactNode;
  onRequestFind?(): void;
  onOpenPath(path: string, options?: { background?: boolean }): void;
  active?: boolean;
  initialPreviewScrollY?: number;
  onPreviewScroll?(y: number): void;
};

function drawerOpenAtStart(): boolean {
  try {
    return new URLSearchParams(window.location.search).get("source") === "1";
  } catch {
    return false;
  }
}

function isEditableTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName);
}

export function HtmlDocument(props: HtmlDocumentProps) {
  const { entryPath, pageBuffers, applyNonce, dirtyPagePaths } = props;
  const active = props.active ?? true;
  const mode: LinkMode = props.view === "preview" ? "preview" : "interactive";
  const { settings } = useSettings();
  const themeKey = [settings.themeId, settings.bodyThemeId, settings.primaryAccentId, settings.customPrimary]
    .map((v) => v ?? "")
    .join(":");

  const [nav, setNav] = useState(() => startNavigation(entryPath));
  const page = currentPage(nav);
  const isEntry = page === entryPath;
  const buffer = pageBuffers.get(page);
  const loaded = isEntry || buffer !== undefined;
  const entryText = useEditSnapshot(props.subscribeEdits, props.getEditSnapshot, entryPath) ?? props.text;
  const pageText = isEntry ? entryText : (buffer?.edited ?? "");
  const dirty =
    isEntry && props.savedText !== undefined ? entryText !== props.savedText : dirtyPagePaths.includes(page);

  const [applied, setApplied] = useState<Applied | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(drawerOpenAtStart);
  const [drawerWidth, setDrawerWidth] = useState(460);
  const [fullscreen, setFullscreen] = useState(false);
  const [viewportChoice, setViewportChoice] = useState<PreviewViewport | "auto">("auto");
  const [measured, setMeasured] = useState<PreviewViewport>("desktop");
  const [zoomBadge, setZoomBadge] = useState<string | null>(null);
  const [blocked, setBlocked] = useState<{ href: string; reason: string } | null>(null);
  const [menu, setMenu] = useState<InspectMenuState | null>(null);
  const [reveal, setReveal] = useState<{ from: number; to: number } | null>(null);
  const [editor, setEditor] = useState<EditorView | null>(null);
  const [searchNotice, setSearchNotice] = useState(false);
  // The page whose notice about its styles above the site's root was put away.
  const [outsideDismissed, setOutsideDismissed] = useState<string | null>(null);

  const [frameTarget] = useState(createFrameTarget);
  const splitRef = useRef<HTMLDivElement | null>(null);
  const scrollY = useRef(props.initialPreviewScrollY ?? 0);
  const zoom = useRef(1);
  const lastTarget = useRef<InspectTarget | null>(null);
  const linkCache = useRef(new Map<string, string>());
  const gate = useRef(createGestureGate());
  // Kept across the drawer's openings without rendering anything when they change.
  const [viewStates] = useState(() => new Map<string, EditorViewState>());
  const reloadUntil = useRef(0);
  const zoomTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const { sessionId, frame, error, printable, outsideRoot, onFrameLoad, rebuild } = useHtmlFrame({
    target: frameTarget,
    entryPath,
    page,
    mode,
    applied,
    fragment: nav.fragment,
    scrollY,
    zoom,
  });

  // Everything the long-lived handlers read, as of the latest render.
  const latest = useRef({ props, page, pageText, sessionId, mode, nav, drawerOpen, error, active, applied });
  useEffect(() => {
    latest.current = { props, page, pageText, sessionId, mode, nav, drawerOpen, error, active, applied };
  });

  useEffect(() => {
    logEvent("html:mount", entryPath);
  }, [entryPath]);

  // ---- pages and their texts
  useEffect(() => {
    const p = latest.current.props;
    if (page !== entryPath) p.onEnsurePage(entryPath, page);
    p.onSetActivePage(entryPath, page);
  }, [entryPath, page]);

  useEffect(() => {
    if (!loaded) return;
    // The page, its arrival, or a replacement of the buffers from outside: show the text as it is now.
    setApplied({ page, text: latest.current.pageText });
  }, [page, loaded, applyNonce]);

  // The entry's file changed outside and was read again (the workspace asks first when there are
  // unsaved edits): the page shows the new text, as the drawer does. A save also moves the saved text,
  // but to what is shown already, so it builds nothing. After a save the tab's edit still holds the
  // saved text, and a reload drops it a render after the new text comes: the change waits for that.
  const savedText = props.savedText;
  const lastSaved = useRef(savedText);
  useEffect(() => {
    if (savedText === lastSaved.current) return;
    if (isEntry && savedText !== undefined && entryText !== savedText) return;
    lastSaved.current = savedText;
    if (!isEntry || savedText === undefined) return;
    const shown = latest.current.applied;
    if (shown && shown.page === page && shown.text === savedText) return;
    setApplied({ page, text: savedText });
  }, [savedText, entryText, isEntry, page]);

  // A reload shows the file's text once it arrives.
  useEffect(() => {
    if (Date.now() > reloadUntil.current || !loaded) return;
    reloadUntil.current = 0;
    setApplied({ page, text: pageText });
    rebuild();
  }, [page, pageText, loaded, rebuild]);

  // ---- theme
  useEffect(() => {
    sendApplyTheme(frameTarget, latest.current.sessionId, frameThemeCss());
  }, [frameTarget, themeKey, mode, sessionId]);

  // ---- find
  const { resolveFindResult, extendFindRequests } = usePreviewFind({
    frame: frameTarget,
    sessionId,
    enabled: !drawerOpen && !error,
    kind: "html-preview",
    protocol: htmlFindProtocol,
    registerSearchProvider: props.registerSearchProvider,
  });

  // ---- navigation
  // The history moves from the state as last rendered, with the scroll position the frame last reported.
  const navigate = useCallback((path: string, fragment: string | undefined) => {
    setBlocked(null);
    const next = navigateTo(latest.current.nav, path, fragment, scrollY.current);
    latest.current.nav = next;
    scrollY.current = 0;
    setNav(next);
  }, []);
  const move = useCallback((delta: -1 | 1) => {
    setBlocked(null);
    const next = moveInHistory(latest.current.nav, delta, scrollY.current);
    latest.current.nav = next;
    scrollY.current = next.entries[next.index].scrollY;
    setNav(next);
  }, []);

  const linkContext = useCallback((): LinkContext => {
    const l = latest.current;
    return {
      mode: l.mode,
      activePage: l.page,
      entryPath: l.props.entryPath,
      cache: linkCache.current,
      grant: bridge.grantRelativeFile,
      formatForPath,
      openUrlTab: (url, background) =>
        firePageEvent(PageEvent.openUrlTab, background ? { url, background } : url),
      openExternal: (url) => void bridge.openExternal(url).catch(() => {}),
      openPath: (path, background) => l.props.onOpenPath(path, background ? { background: true } : undefined),
      navigate,
      block: (href, reason) => setBlocked({ href, reason }),
    };
  }, [navigate]);

  const follow = useCallback(
    (href: string, newTab: boolean) => void followLink(href, newTab, linkContext()),
    [linkContext],
  );

  // ---- inspect and source
  const viewSource = useCallback(
    (target: InspectTarget) => {
      setMenu(null);
      setDrawerOpen(true);
      setReveal(findSourceRange(latest.current.pageText, target));
      if (latest.current.mode === "interactive")
        requestAnimationFrame(() => {
          sendScrollToInspect(frameTarget, latest.current.sessionId);
          requestAnimationFrame(() => sendScrollToInspect(frameTarget, latest.current.sessionId));
        });
    },
    [frameTarget],
  );

  useEffect(() => {
    if (!reveal || !editor) return;
    const id = requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const len = editor.state.doc.length;
        const from = Math.min(reveal.from, len);
        const to = Math.min(reveal.to, len);
        editor.dispatch({
          selection: { anchor: from, head: to },
          effects: CodeMirrorView.scrollIntoView(from, { y: "center" }),
        });
        editor.focus();
        setReveal(null);
      }),
    );
    return () => cancelAnimationFrame(id);
  }, [reveal, editor]);

  // ---- messages from the frame
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const l = latest.current;
      const m = acceptFrameMessage(e, {
        frameWindow: frameTarget.windowFor(l.sessionId),
        sessionId: l.sessionId,
        schemas: FRAME_SCHEMAS,
      });
      if (!m) return;
      switch (m.type) {
        case FromFrame.scroll:
          scrollY.current = Math.max(0, m.y as number);
          l.props.onPreviewScroll?.(scrollY.current);
          break;
        case FromFrame.zoom:
          setZoomBadge(`${Math.round(m.percent as number)}%`);
          zoom.current = (m.percent as number) / 100;
          if (zoomTimer.current) clearTimeout(zoomTimer.current);
          zoomTimer.current = setTimeout(() => setZoomBadge(null), ZOOM_BADGE_MS);
          break;
        case FromFrame.findOpen:
          l.props.onRequestFind?.();
          break;
        case FromFrame.findResult:
          resolveFindResult(m.requestId as number, findResultOf(m));
          break;
        case FromFrame.findProgress:
          extendFindRequests();
          break;
        case FromFrame.searchUnavailable:
          setSearchNotice(true);
          break;
        case FromFrame.contextTarget: {
          const target = inspectTargetOf(m);
          lastTarget.current = target;
          if (!userIsActive()) break;
          const rect = frameTarget.element()?.getBoundingClientRect();
          const x = (rect?.left ?? 0) + (typeof m.x === "number" ? m.x : 0);
          const y = (rect?.top ?? 0) + (typeof m.y === "number" ? m.y : 0);
          setMenu({ x, y, target });
          break;
        }
        case FromFrame.link:
          // Only a click in the page follows a link, and one click follows one link.
          if (gate.current()) follow(m.href as string, m.newTab === true);
          // Said, so a click that seemed to do nothing can be told apart from one that missed.
          else logEvent("html:link-refused", userIsActive() ? "a second link within a moment" : "no click");
          break;
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [frameTarget, follow, resolveFindResult, extendFindRequests]);

  // ---- host events of the native menu
  useEffect(() => {
    const offs = [
      bridge.onContextViewSource(() => {
        if (latest.current.active && lastTarget.current) viewSource(lastTarget.current);
      }),
      bridge.onContextOpenLinkTab(() => {
        const href = lastTarget.current?.href;
        if (latest.current.active && href) follow(href, true);
      }),
      bridge.onContextOpenLinkExternal(() => {
        const href = lastTarget.current?.href;
        if (latest.current.active && href) void bridge.openExternal(href).catch(() => {});
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [follow, viewSource]);

  // ---- printing
  const print = useCallback(async () => {
    const l = latest.current;
    let ok: boolean;
    try {
      ok = await printHtmlPage({
        mode: l.mode,
        printable: printable.current,
        frame: frameTarget.windowFor(l.sessionId),
        sessionId: l.sessionId,
      });
    } catch (err) {
      logError("print:failed", err instanceof Error ? err.message : String(err));
      showToast(HTML_TEXT.printFailed, "error");
      return;
    }
    if (!ok) {
      logError("print:failed", "html");
      showToast(HTML_TEXT.printFailed, "error");
    }
  }, [printable, frameTarget]);

  // ---- reload, select all, page events
  const reload = useCallback(() => {
    const l = latest.current;
    setApplied({ page: l.page, text: l.pageText });
    l.props.onReloadFromDisk(l.page, { force: true });
    rebuild();
    reloadUntil.current = Date.now() + RELOAD_WINDOW_MS;
  }, [rebuild]);

  const selectAll = useCallback((): boolean => {
    const l = latest.current;
    if (l.drawerOpen || l.error || !frameTarget.windowFor(l.sessionId)) return false;
    window.getSelection()?.removeAllRanges();
    sendSelectAll(frameTarget, l.sessionId);
    return true;
  }, [frameTarget]);

  useEffect(() => {
    if (!active) return;
    const offs = [
      listenPageEvent(PageEvent.print, (_d, e) => {
        const l = latest.current;
        if (l.mode === "interactive" && (l.drawerOpen || l.error)) return;
        if (inHiddenTab(splitRef.current)) return;
        e.preventDefault();
        void print();
      }),
      listenPageEvent(PageEvent.htmlSelectAll, (_d, e) => {
        if (selectAll()) e.preventDefault();
      }),
      listenPageEvent(PageEvent.htmlToggleSource, () => setDrawerOpen((o) => !o)),
      listenPageEvent(PageEvent.htmlReload, () => reload()),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "a") return;
      if (isEditableTarget(e.target)) return;
      if (selectAll()) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener("keydown", onKey);
    };
  }, [active, print, reload, selectAll]);

  // ---- the drawer's edits
  useEffect(() => {
    if (!drawerOpen || mode !== "interactive") return;
    const t = setTimeout(
      () => sendApplyCss(frameTarget, latest.current.sessionId, styleTexts(pageText)),
      LIVE_CSS_DELAY_MS,
    );
    return () => clearTimeout(t);
  }, [frameTarget, drawerOpen, mode, pageText]);

  useEffect(() => {
    if (!drawerOpen || !applied || applied.page !== page || applied.text === pageText) return;
    if (mode === "interactive" && differsOnlyInStyles(applied.text, pageText)) return;
    const t = setTimeout(() => setApplied({ page, text: pageText }), REBUILD_DELAY_MS);
    return () => clearTimeout(t);
  }, [drawerOpen, mode, applied, page, pageText]);

  // ---- viewport
  useEffect(() => {
    const el = splitRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setMeasured(viewportForWidth(el.getBoundingClientRect().width)));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const viewport = viewportChoice === "auto" ? measured : viewportChoice;

  useEffect(
    () => () => {
      if (zoomTimer.current) clearTimeout(zoomTimer.current);
    },
    [],
  );

  const locate = async () => {
    const b = blocked;
    if (!b) return;
    const path = await bridge.openFileDialog().catch(() => null);
    if (!path) return;
    setBlocked(null);
    const ctx = linkContext();
    linkCache.current.set(localLinkTarget(b.href, ctx).key, path);
    openGrantedLink(path, b.href, false, ctx);
  };

  const openSiteRoot = async () => {
    const path = await bridge.openFileDialog().catch(() => null);
    if (path) props.onOpenPath(path);
  };

  const backToTop = () => {
    sendScrollTop(frameTarget, sessionId);
    scrollY.current = 0;
  };

  const onEdit = (next: string) => {
    if (isEntry) props.onChange(next);
    else props.onPageChange(entryPath, page, next);
  };

  // Closing the drawer ends source fullscreen.
  const sourceFullscreen = drawerOpen && fullscreen;
  const previewHidden = sourceFullscreen;
  const frameTitle = mode === "preview" ? "HTML preview" : "Interactive HTML preview";
  const toolbar = useMemo(
    () => ({
      label: "source",
      ariaLabel: "Toggle source",
      active: drawerOpen,
      onClick: () => setDrawerOpen((o) => !o),
    }),
    [drawerOpen],
  );

  return (
    <div className="relative flex h-full w-full flex-col" data-ql-html-document="" data-ql-html-mode={mode}>
      <PreviewToolbar
        address={page}
        dirty={dirty}
        viewport={viewport}
        onViewport={(v) => setViewportChoice(v === "desktop" ? "auto" : v)}
        onReload={reload}
        canGoBack={canGoBack(nav)}
        canGoForward={canGoForward(nav)}
        onBack={() => move(-1)}
        onForward={() => move(1)}
        trailing={toolbar}
      />
      {outsideRoot.length > 0 && outsideDismissed !== page && (
        <PreviewNotice
          text={SITE_TEXT.outsideRoot(outsideRoot.join(", "))}
          action={{ label: SITE_TEXT.openRoot, onClick: () => void openSiteRoot() }}
          onDismiss={() => setOutsideDismissed(page)}
        />
      )}
      {searchNotice && mode === "interactive" && (
        <PreviewNotice text={SITE_TEXT.searchUnavailable} onDismiss={() => setSearchNotice(false)} />
      )}
      <div ref={splitRef} className="relative flex min-h-0 flex-1" data-html-preview-split="">
        {!previewHidden && (
          <HtmlFrameView
            frameRef={frameTarget.attach}
            frame={frame}
            title={frameTitle}
            viewport={viewport}
            themeKey={themeKey}
            error={error}
            errorTitle={HTML_TEXT.previewFailed}
            backToTop={!drawerOpen}
            zoomBadge={zoomBadge}
            onLoad={onFrameLoad}
            onBackToTop={backToTop}
          />
        )}
        {drawerOpen && (
          <HtmlSourceDrawer
            page={page}
            text={pageText}
            loaded={loaded}
            dirty={dirty}
            width={drawerWidth}
            fullscreen={sourceFullscreen}
            active={active}
            viewState={viewStates.get(page) ?? null}
            findBar={props.findBar}
            registerSearchProvider={props.registerSearchProvider}
            onChange={onEdit}
            onSave={() => void props.onSavePage(entryPath, page)}
            onSaveKey={() => props.onSaveShortcut(entryPath)}
            onDiscard={() => props.onDiscardPage(entryPath, page)}
            onToggleFullscreen={() => setFullscreen(!sourceFullscreen)}
            onViewStateChange={(s) => viewStates.set(page, s)}
            onEditorReady={setEditor}
            onResize={setDrawerWidth}
            areaRef={splitRef}
          />
        )}
      </div>
      {menu && (
        <HtmlInspectMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onOpenLinkTab={(href) => follow(href, true)}
          onViewSource={viewSource}
        />
      )}
      {blocked && (
        <LinkedFileNotFoundPrompt
          href={blocked.href}
          reason={blocked.reason}
          onLocate={() => void locate()}
          onDismiss={() => setBlocked(null)}
        />
      )}
    </div>
  );
}

export default HtmlDocument;
