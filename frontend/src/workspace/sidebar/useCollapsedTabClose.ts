// The rail's one floating close button: it follows the row under the pointer or with the keyboard
// focus, and stays while the pointer crosses from the row to it. Each show and hide is logged with
// its reason, because the decisions hang on fine pointer geometry.

import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { logEvent } from "../../diagnostics";
import type { OpenDocument } from "../../hostBridge";
import {
  CLOSE_HIDE_DELAY_MS,
  closeDecisionDetail,
  floatingCloseFor,
  railPointerMove,
  sameFloatingClose,
  type FloatingClose,
} from "./sidebarLogic";

type Timer = ReturnType<typeof setTimeout>;

const ROW_PATH_ATTR = "data-ql-collapsed-tab-row-path";

function within(node: EventTarget | null, ...holders: (Element | null | undefined)[]): boolean {
  return node instanceof Node && holders.some((h) => !!h && h.contains(node));
}

function rowPathAt(x: number, y: number): string | null {
  const el = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
  return el?.closest(`[${ROW_PATH_ATTR}]`)?.getAttribute(ROW_PATH_ATTR) ?? null;
}

export function useCollapsedTabClose(
  activePath: string | null,
  collapsed: boolean,
  onClose: (path: string) => void,
  openDocs: readonly OpenDocument[],
) {
  const [shown, setShownState] = useState<FloatingClose | null>(null);
  const shownRef = useRef<FloatingClose | null>(null);
  const focusOwner = useRef<string | null>(null);
  const hideTimer = useRef<Timer | null>(null);
  const blurTimer = useRef<Timer | null>(null);
  const railRef = useRef<HTMLElement | null>(null);
  const zoneRef = useRef<HTMLElement | null>(null);
  const closeButtonRef = useRef<HTMLButtonElement | null>(null);
  const rows = useRef(new Map<string, HTMLElement>());
  const rowButtons = useRef(new Map<string, HTMLElement>());
  // A focus we move back to a row ourselves is not a request to show its button again.
  const quietFocus = useRef(false);
  const latest = useRef({ activePath, openDocs, onClose });
  useEffect(() => {
    latest.current = { activePath, openDocs, onClose };
  });

  const setShown = useCallback((next: FloatingClose | null) => {
    shownRef.current = next;
    setShownState(next);
  }, []);
  const detail = useCallback(
    (reason: string, path: string | null, top?: number) =>
      closeDecisionDetail(reason, path, latest.current.activePath, latest.current.openDocs.length, top),
    [],
  );

  const cancelTimers = useCallback(() => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    if (blurTimer.current !== null) clearTimeout(blurTimer.current);
    hideTimer.current = null;
    blurTimer.current = null;
  }, []);

  const cancelHide = useCallback(() => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = null;
  }, []);

  const hideNow = useCallback(
    (reason: string) => {
      cancelTimers();
      const current = shownRef.current;
      if (!current) return;
      focusOwner.current = null;
      logEvent("sidebar:collapsed-close:hide", detail(reason, current.path));
      setShown(null);
    },
    [cancelTimers, detail, setShown],
  );

  const hideSoon = useCallback(() => {
    cancelHide();
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      const current = shownRef.current;
      if (!current) return;
      focusOwner.current = null;
      logEvent("sidebar:collapsed-close:hide", detail("pointerleave-timeout", current.path));
      setShown(null);
    }, CLOSE_HIDE_DELAY_MS);
  }, [cancelHide, detail, setShown]);

  const show = useCallback(
    (path: string, reason: "pointerenter" | "focus") => {
      if (focusOwner.current !== null && focusOwner.current !== path) return;
      cancelTimers();
      const rail = railRef.current;
      const row = rows.current.get(path);
      if (!rail || !row) return;
      const next = floatingCloseFor(path, row.getBoundingClientRect(), rail.getBoundingClientRect());
      if (sameFloatingClose(shownRef.current, next)) return;
      if (reason === "focus") focusOwner.current = path;
      logEvent("sidebar:collapsed-close:show", detail(reason, path, next.top));
      setShown(next);
    },
    [cancelTimers, detail, setShown],
  );

  const close = useCallback(
    (reason: string) => {
      const current = shownRef.current;
      if (!current) return;
      logEvent("sidebar:collapsed-close:click", detail(reason, current.path));
      hideNow(reason);
      if (latest.current.openDocs.some((d) => d.path === current.path)) latest.current.onClose(current.path);
    },
    [hideNow, detail],
  );

  const focusRow = useCallback((path: string) => {
    quietFocus.current = true;
    rowButtons.current.get(path)?.focus();
    quietFocus.current = false;
  }, []);

  /** A row's button took the focus. */
  const onRowFocus = useCallback(
    (path: string) => {
      if (!quietFocus.current) show(path, "focus");
    },
    [show],
  );

  /** A row lost the focus: unless it comes back into the row or its button by the next turn, hide. */
  const onRowBlur = useCallback(
    (path: string) => {
      if (blurTimer.current !== null) clearTimeout(blurTimer.current);
      blurTimer.current = setTimeout(() => {
        blurTimer.current = null;
        if (shownRef.current?.path !== path) return;
        if (within(document.activeElement, rows.current.get(path), zoneRef.current)) return;
        hideNow("blur");
      }, 0);
    },
    [hideNow],
  );

  const onRowKeyDown = useCallback((path: string, e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
    if (shownRef.current?.path !== path || !closeButtonRef.current) return;
    e.preventDefault();
    focusOwner.current = path;
    closeButtonRef.current.focus();
  }, []);

  const onButtonKeyDown = useCallback(
    (e: KeyboardEvent) => {
      const current = shownRef.current;
      if (!current || e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        close("keyboard");
      } else if (e.key === "Tab" && e.shiftKey) {
        e.preventDefault();
        focusRow(current.path);
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        hideNow("keyboard-escape");
        focusRow(current.path);
      }
    },
    [close, hideNow, focusRow],
  );

  const onButtonBlur = useCallback(
    (e: FocusEvent) => {
      const current = shownRef.current;
      if (!current) return;
      if (within(e.relatedTarget, zoneRef.current, rows.current.get(current.path))) return;
      hideNow("close-button-blur");
    },
    [hideNow],
  );

  // While a button is shown, every pointer movement decides whether it stays.
  const visible = shown !== null;
  useEffect(() => {
    if (!collapsed || !visible) return;
    const onMove = (e: PointerEvent) => {
      const current = shownRef.current;
      const row = current ? rows.current.get(current.path) : undefined;
      const rail = railRef.current;
      const move = railPointerMove(
        e.clientX,
        e.clientY,
        row ? row.getBoundingClientRect() : null,
        rail ? rail.getBoundingClientRect() : null,
        rowPathAt(e.clientX, e.clientY),
      );
      if (move.kind === "hide-now") hideNow(move.reason);
      else if (move.kind === "keep") cancelHide();
      else if (move.kind === "show") show(move.path, "pointerenter");
      else hideSoon();
    };
    window.addEventListener("pointermove", onMove);
    return () => window.removeEventListener("pointermove", onMove);
  }, [collapsed, visible, hideNow, cancelHide, show, hideSoon]);

  useEffect(() => {
    if (!collapsed) return;
    const onResize = () => hideNow("resize");
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [collapsed, hideNow]);

  useEffect(() => {
    if (!collapsed) hideNow("sidebar-expanded");
  }, [collapsed, hideNow]);

  useEffect(() => {
    const current = shownRef.current;
    if (current && !openDocs.some((d) => d.path === current.path)) hideNow("openDocs-changed");
  }, [openDocs, hideNow]);

  useEffect(() => {
    if (!collapsed || !visible) focusOwner.current = null;
  }, [collapsed, visible]);

  useEffect(() => cancelTimers, [cancelTimers]);

  const registerRow = useCallback((path: string, holder: HTMLElement | null, button: HTMLElement | null) => {
    if (holder) rows.current.set(path, holder);
    else rows.current.delete(path);
    if (button) rowButtons.current.set(path, button);
    else rowButtons.current.delete(path);
  }, []);

  const setRail = useCallback((el: HTMLElement | null) => {
    railRef.current = el;
  }, []);
  const setZone = useCallback((el: HTMLElement | null) => {
    zoneRef.current = el;
  }, []);
  const setCloseButton = useCallback((el: HTMLButtonElement | null) => {
    closeButtonRef.current = el;
  }, []);

  return {
    shown,
    setRail,
    setZone,
    setCloseButton,
    registerRow,
    show,
    hideNow,
    hideSoon,
    cancelHide,
    close,
    onRowFocus,
    onRowBlur,
    onRowKeyDown,
    onButtonKeyDown,
    onButtonBlur,
  };
}

export type CollapsedTabClose = ReturnType<typeof useCollapsedTabClose>;
