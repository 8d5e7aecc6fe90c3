// The collapsed sidebar: a 40-pixel rail of file badges, with one floating close button that follows
// the row under the pointer or with the keyboard focus.

import { memo, useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { RailIconButton } from "../../chrome/Buttons";
import { FileBadge } from "../../chrome/FileBadge";
import type { GetEditSnapshot, SubscribeEdits } from "../../chrome/useEditSnapshot";
import { useWindowDrag } from "../../chrome/useWindowDrag";
import { logEvent } from "../../diagnostics";
import type { OpenDocument } from "../../hostBridge";
import {
  SidebarGlyph,
  dragAttributes,
  rowDragLook,
  rowPointerProps,
  type RowDrag,
  type RowHandlers,
  type RowProps,
  useActiveRowInView,
  useRowText,
} from "./rowParts";
import { RAIL_ROW_HEIGHT, RAIL_WIDTH, closeDecisionDetail } from "./sidebarLogic";
import { useCollapsedTabClose, type CollapsedTabClose } from "./useCollapsedTabClose";

type RailCloser = Omit<CollapsedTabClose, "setRail" | "setZone" | "setCloseButton">;

export function CollapsedRail(props: {
  /** The rows in sidebar order. */
  docs: readonly OpenDocument[];
  openDocs: readonly OpenDocument[];
  activePath: string | null;
  narrow: boolean;
  drag: RowDrag;
  titleFor(doc: OpenDocument): string;
  isDirty?(doc: OpenDocument): boolean;
  dirtyState?: unknown;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  handlers: RowHandlers;
  onExpand(): void;
  onTogglePopup(which: "new" | "recent"): void;
  onOpenSettings(): void;
  popups: ReactNode;
}) {
  const windowDrag = useWindowDrag();
  const { handlers, openDocs, activePath } = props;
  const { setRail, setZone, setCloseButton, ...closer } = useCollapsedTabClose(
    activePath,
    true,
    handlers.onClose,
    openDocs,
  );
  const shownDoc = closer.shown ? openDocs.find((d) => d.path === closer.shown!.path) : undefined;
  const activate = (path: string) => {
    logEvent(
      "sidebar:collapsed-tab:activate",
      closeDecisionDetail("click", path, activePath, openDocs.length),
    );
    handlers.onActivate(path);
  };
  return (
    <nav
      aria-label="Open documents"
      data-ql-sidebar="collapsed"
      ref={setRail}
      className="ql-chrome relative flex h-full shrink-0 flex-col items-center bg-panel pt-1.5 pb-2 text-paper select-none"
      style={{ width: RAIL_WIDTH }}
      {...windowDrag}
    >
      <RailIconButton
        title={props.narrow ? "Sidebar compact" : "Show sidebar"}
        shellControl="sidebar-toggle"
        onClick={props.onExpand}
      >
        {SidebarGlyph.expand}
      </RailIconButton>
      <RailIconButton
        title="New or open document"
        shellControl="new-or-open"
        onClick={() => props.onTogglePopup("new")}
      >
        {SidebarGlyph.plus}
      </RailIconButton>
      <RailIconButton
        title="Recent documents"
        shellControl="recent"
        onClick={() => props.onTogglePopup("recent")}
      >
        {SidebarGlyph.recent}
      </RailIconButton>
      <div
        role="list"
        className="mt-2 flex min-h-0 w-full flex-1 flex-col items-end gap-0.5 overflow-x-hidden overflow-y-auto"
        onScroll={() => closer.hideNow("scroll")}
      >
        {props.docs.map((doc) => (
          <RailRow
            key={doc.tabKey ?? doc.path}
            doc={doc}
            active={doc.path === activePath}
            look={rowDragLook(props.drag, doc.path)}
            titleFor={props.titleFor}
            isDirty={props.isDirty}
            dirtyState={props.dirtyState}
            subscribeEdits={props.subscribeEdits}
            getEditSnapshot={props.getEditSnapshot}
            handlers={handlers}
            activate={activate}
            closer={closer}
          />
        ))}
      </div>
      <RailIconButton title="Settings" shellControl="settings" onClick={props.onOpenSettings}>
        {SidebarGlyph.settings}
      </RailIconButton>
      {closer.shown && (
        <FloatingClose
          closer={closer}
          setZone={setZone}
          setCloseButton={setCloseButton}
          title={shownDoc ? props.titleFor(shownDoc) : closer.shown.path}
        />
      )}
      {props.popups}
    </nav>
  );
}

function FloatingClose({
  closer,
  setZone,
  setCloseButton,
  title,
}: {
  closer: RailCloser;
  setZone(el: HTMLElement | null): void;
  setCloseButton(el: HTMLButtonElement | null): void;
  title: string;
}) {
  const s = closer.shown!;
  const rowHeight = s.rowBottom - s.rowTop;
  const holder: CSSProperties = {
    position: "fixed",
    left: s.zoneLeft,
    top: s.rowTop - (s.zoneHeight - rowHeight) / 2,
    width: s.zoneWidth,
    height: s.zoneHeight,
    pointerEvents: "none",
    zIndex: 60,
  };
  return (
    <div
      data-ql-collapsed-close-zone=""
      data-ql-collapsed-close-path={s.path}
      style={holder}
      ref={setZone}
      onPointerEnter={closer.cancelHide}
      onPointerLeave={closer.hideSoon}
      onFocus={closer.cancelHide}
    >
      <button
        type="button"
        ref={setCloseButton}
        data-ql-tab-action=""
        aria-label={`Close ${title} from sidebar`}
        title={`Close ${title}`}
        className="ql-collapsed-tab-close flex h-6 w-6 items-center justify-center rounded-md bg-panel-2 text-xs text-paper shadow-md"
        style={{ left: 18, opacity: 0.85, pointerEvents: "auto" }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.stopPropagation();
          swallowNextClick();
          closer.close("pointerdown");
        }}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={closer.onButtonKeyDown}
        onBlur={closer.onButtonBlur}
      >
        <span className="ql-collapsed-tab-close-glyph" aria-hidden="true">
          ✕
        </span>
      </button>
    </div>
  );
}

/** The click that follows a press which closed a tab lands on whatever is underneath by then: drop it. */
function swallowNextClick() {
  const swallow = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  const done = () => {
    window.removeEventListener("click", swallow, true);
    window.removeEventListener("pointerdown", done, true);
  };
  window.addEventListener("click", swallow, true);
  // A later press starts afresh, so a click that never came cannot eat the next one.
  window.addEventListener("pointerdown", done, true);
}

const RailRow = memo(function RailRow(
  props: RowProps & { activate(path: string): void; closer: RailCloser },
) {
  const { doc, active, look, handlers, activate, closer } = props;
  const { title, dirty } = useRowText(props);
  const holder = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  useActiveRowInView(holder, active);
  const { registerRow } = closer;
  useEffect(() => {
    registerRow(doc.path, holder.current, button.current);
    return () => registerRow(doc.path, null, null);
  }, [registerRow, doc.path]);
  const pointer = rowPointerProps(doc.path, { ...handlers, onActivate: activate });
  const style: CSSProperties = {
    height: RAIL_ROW_HEIGHT,
    touchAction: "none",
    ...(active
      ? { width: RAIL_WIDTH, background: "var(--reader-surface)", color: "var(--reader-text)" }
      : { width: RAIL_ROW_HEIGHT }),
    ...(look === "dragging" ? { transform: "scale(0.95)", opacity: 0.55 } : null),
    ...(look === "before" || look === "after" ? { boxShadow: "inset 0 0 0 2px var(--copper)" } : null),
  };
  return (
    <div
      role="listitem"
      ref={holder}
      data-ql-collapsed-tab-row-path={doc.path}
      className="relative flex shrink-0 justify-end"
      style={{ height: RAIL_ROW_HEIGHT, width: RAIL_WIDTH }}
      onPointerEnter={() => closer.show(doc.path, "pointerenter")}
      onPointerLeave={closer.hideSoon}
    >
      <button
        type="button"
        ref={button}
        data-ql-tab-path={doc.path}
        data-ql-dirty={dirty ? "true" : "false"}
        data-ql-row-active={active ? "" : undefined}
        aria-current={active ? "page" : undefined}
        aria-label={title}
        title={title}
        {...dragAttributes(look)}
        {...pointer}
        onFocus={() => closer.onRowFocus(doc.path)}
        onBlur={() => closer.onRowBlur(doc.path)}
        onKeyDown={(e) => closer.onRowKeyDown(doc.path, e)}
        className={`ql-press relative flex items-center justify-center ${
          active
            ? "ql-collapsed-tab-fuse rounded-l-md"
            : "mr-1 rounded-md text-muted opacity-80 hover:bg-panel-2 hover:opacity-100"
        }`}
        style={style}
      >
        {active && look === null && (
          <span data-ql-active-marker="" className="absolute left-0 h-5 w-0.5 rounded-full bg-copper" />
        )}
        <FileBadge format={doc.format} path={doc.path} />
      </button>
    </div>
  );
});
