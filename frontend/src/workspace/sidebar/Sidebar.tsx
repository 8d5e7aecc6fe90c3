// The open documents down the left of the window: one row per tab, pinned first, with a filter,
// drag-to-reorder, a menu per tab, the new-or-open and recent menus and the appearance pop-over.
// Collapsed, or in a narrow window, it is the rail of badges (CollapsedRail). The workspace owns the
// documents and hands in every action; the sidebar keeps only how it looks.

import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { IconButton } from "../../chrome/Buttons";
import { isLocalDocument } from "../../chrome/docPaths";
import { FileBadge } from "../../chrome/FileBadge";
import { isMacPlatform } from "../../chrome/platform";
import type { GetEditSnapshot, SubscribeEdits } from "../../chrome/useEditSnapshot";
import { useWindowDrag } from "../../chrome/useWindowDrag";
import { setWindowCollapsed, type OpenDocument } from "../../hostBridge";
import { PageEvent, StorageKey, listenPageEvent } from "../../keysAndEvents";
import { readStored, writeStored } from "../../storage";
import type { RecentItem } from "../library";
import { CollapsedRail } from "./CollapsedRail";
import {
  SidebarGlyph,
  dragAttributes,
  rowDragLook,
  rowPointerProps,
  type Popup,
  type RowDrag,
  type RowHandlers,
  type RowProps,
  type TabMenuAt,
  useActiveRowInView,
  useRowText,
} from "./rowParts";
import { startGesture, type Gesture } from "./gesture";
import {
  FILTER_FROM_COUNT,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  dragOutcome,
  dragPicture,
  isNarrowWindow,
  keyResizeWidth,
  resizeStep,
  sidebarCollapsed,
  sidebarRows,
  storedOpen,
  storedWidth,
  type DragPicture,
  type DropPosition,
  type RowPress,
} from "./sidebarLogic";
import { AppearancePopover, NewOrOpenMenu, RecentMenu, TabContextMenu } from "./SidebarMenus";

export type SidebarProps = {
  openDocs: readonly OpenDocument[];
  activePath: string | null;
  pinnedPaths: ReadonlySet<string>;
  recents: readonly RecentItem[];
  titleFor(doc: OpenDocument): string;
  /** Drives the row's unsaved mark; default: nothing is dirty. */
  isDirty?(doc: OpenDocument): boolean;
  /**
   * A new value whenever some document's unsaved state changes other than by its text (a Word
   * document, an image, an HTML page set): the rows read `isDirty` again then.
   */
  dirtyState?: unknown;
  subscribeEdits?: SubscribeEdits;
  getEditSnapshot?: GetEditSnapshot;
  onActivate(path: string): void;
  onClose(path: string): void;
  onCloseAll(): void;
  onTogglePin(path: string): void;
  onReorderTabs(fromPath: string, toPath: string, position: DropPosition): void;
  onCollapsedChange(collapsed: boolean): void;
  onNew(format: "txt" | "md" | "docx"): void;
  onOpenDialog(): void;
  onOpenUrl(): void;
  onOpenClipboard(): void;
  onOpenRecent(entry: RecentItem): void;
  onClearRecents?(): void;
  onOpenSettings(): void;
  onSearchAll?(): void;
};

function windowWidth(): number {
  return typeof window === "undefined" ? 0 : window.innerWidth;
}

function rowUnderPointer(x: number, y: number) {
  const el = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
  const row = el?.closest<HTMLElement>("[data-ql-tab-path]");
  const path = row?.dataset.qlTabPath;
  if (!row || path === undefined) return null;
  const r = row.getBoundingClientRect();
  return { path, top: r.top, height: r.height };
}

export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { openDocs, activePath, pinnedPaths, onCollapsedChange } = props;
  const [open, setOpen] = useState(() => storedOpen(readStored(StorageKey.sidebarPinned)));
  const [width, setWidth] = useState(() => storedWidth(readStored(StorageKey.sidebarWidth)));
  const [narrow, setNarrow] = useState(() => isNarrowWindow(windowWidth()));
  const [filter, setFilter] = useState("");
  const [popup, setPopup] = useState<Popup>(null);
  const [tabMenu, setTabMenu] = useState<TabMenuAt | null>(null);
  const [drag, setDrag] = useState<RowDrag>(null);
  const [resizing, setResizing] = useState(false);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  const collapsed = sidebarCollapsed(open, narrow);

  // The narrow condition follows the window as it is revealed and resized.
  useEffect(() => {
    const check = () => setNarrow(isNarrowWindow(windowWidth()));
    check();
    window.addEventListener("resize", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.removeEventListener("resize", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, []);

  useEffect(() => listenPageEvent(PageEvent.toggleSidebar, () => setOpen((o) => !o)), []);

  useEffect(() => {
    writeStored(StorageKey.sidebarPinned, open ? "1" : "0");
  }, [open]);

  useEffect(() => {
    onCollapsedChange(collapsed);
    void setWindowCollapsed(collapsed);
  }, [collapsed, onCollapsedChange]);

  // ---- gestures: a row drag or an edge resize owns the pointer until it ends
  const gesture = useRef<Gesture | null>(null);
  useEffect(() => () => gesture.current?.stop(), []);
  const swallowClickOf = useRef<string | null>(null);

  const startRowDrag = useCallback((path: string, e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest?.("[data-ql-tab-action]")) return;
    gesture.current?.stop();
    const press: RowPress = { fromPath: path, x: e.clientX, y: e.clientY };
    let picture: DragPicture | null = null;
    const g = startGesture(e.currentTarget, e.pointerId, {
      move(ev) {
        const next = dragPicture(
          press,
          ev.clientX,
          ev.clientY,
          rowUnderPointer(ev.clientX, ev.clientY),
          latest.current.pinnedPaths,
        );
        if (next.dragging) g.holdPage();
        if (
          picture &&
          picture.dragging === next.dragging &&
          picture.toPath === next.toPath &&
          picture.position === next.position
        )
          return;
        picture = next;
        setDrag(next.dragging ? { ...next, fromPath: path } : null);
      },
      end(cancelled) {
        if (gesture.current === g) gesture.current = null;
        const outcome = dragOutcome(press, picture, cancelled);
        setDrag(null);
        if (outcome.swallowClick) {
          swallowClickOf.current = path;
          setTimeout(() => {
            if (swallowClickOf.current === path) swallowClickOf.current = null;
          }, 0);
        }
        const r = outcome.reorder;
        if (r) latest.current.onReorderTabs(r.fromPath, r.toPath, r.position);
      },
    });
    gesture.current = g;
  }, []);

  const startResize = useCallback(
    (e: ReactPointerEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      gesture.current?.stop();
      const startX = e.clientX;
      const startWidth = width;
      let applied: number | null = null;
      let collapsedNow = false;
      setResizing(true);
      const g = startGesture(e.currentTarget, e.pointerId, {
        move(ev) {
          if (collapsedNow) return;
          const step = resizeStep(startWidth, startX, ev.clientX);
          if (step === "collapse") {
            collapsedNow = true;
            setOpen(false);
            return;
          }
          applied = step;
          setWidth(step);
        },
        end() {
          if (gesture.current === g) gesture.current = null;
          setResizing(false);
          if (applied !== null) writeStored(StorageKey.sidebarWidth, String(Math.round(applied)));
        },
      });
      g.holdPage("col-resize");
      gesture.current = g;
    },
    [width],
  );

  const resizeByKey = useCallback(
    (e: ReactKeyboardEvent) => {
      const next = keyResizeWidth(width, e.key, e.shiftKey);
      if (next === null || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      e.stopPropagation();
      setWidth(next);
      writeStored(StorageKey.sidebarWidth, String(next));
    },
    [width],
  );

  const rowHandlers = useMemo<RowHandlers>(
    () => ({
      onActivate: (path) => latest.current.onActivate(path),
      onClose: (path) => latest.current.onClose(path),
      onTogglePin: (path) => latest.current.onTogglePin(path),
      onContextMenu: (path, e) => {
        e.preventDefault();
        setPopup(null);
        setTabMenu({ path, x: e.clientX, y: e.clientY });
      },
      onPointerDown: startRowDrag,
      swallowsClick: (path) => {
        if (swallowClickOf.current !== path) return false;
        swallowClickOf.current = null;
        return true;
      },
    }),
    [startRowDrag],
  );

  const togglePopup = useCallback((which: Exclude<Popup, null>) => {
    setTabMenu(null);
    setPopup((p) => (p === which ? null : which));
  }, []);
  const closePopup = useCallback(() => setPopup(null), []);

  const rows = useMemo(
    () => sidebarRows(openDocs, pinnedPaths, filter, props.titleFor),
    [openDocs, pinnedPaths, filter, props.titleFor],
  );

  const menuDoc = tabMenu ? openDocs.find((d) => d.path === tabMenu.path) : undefined;
  const popups = (positions: {
    new: CSSProperties;
    recent: CSSProperties;
    appearance: CSSProperties;
  }): ReactNode => (
    <>
      {popup === "new" && (
        <NewOrOpenMenu
          actions={{
            onNew: props.onNew,
            onOpenDialog: props.onOpenDialog,
            onOpenUrl: props.onOpenUrl,
            onOpenClipboard: props.onOpenClipboard,
          }}
          style={positions.new}
          onDismiss={closePopup}
        />
      )}
      {popup === "recent" && (
        <RecentMenu
          recents={props.recents}
          onOpenRecent={props.onOpenRecent}
          onClearRecents={props.onClearRecents ?? (() => {})}
          style={positions.recent}
          onDismiss={closePopup}
        />
      )}
      {popup === "appearance" && (
        <AppearancePopover
          style={positions.appearance}
          onOpenSettings={props.onOpenSettings}
          onDismiss={closePopup}
        />
      )}
      {tabMenu && menuDoc && (
        <TabContextMenu
          doc={menuDoc}
          x={tabMenu.x}
          y={tabMenu.y}
          title={props.titleFor(menuDoc)}
          pinned={pinnedPaths.has(menuDoc.path)}
          localPaths={openDocs.filter(isLocalDocument).map((d) => d.path)}
          actions={props}
          onDismiss={() => setTabMenu(null)}
        />
      )}
    </>
  );

  if (collapsed)
    return (
      <CollapsedRail
        docs={rows}
        openDocs={openDocs}
        activePath={activePath}
        narrow={narrow}
        drag={drag}
        titleFor={props.titleFor}
        isDirty={props.isDirty}
        dirtyState={props.dirtyState}
        subscribeEdits={props.subscribeEdits}
        getEditSnapshot={props.getEditSnapshot}
        handlers={rowHandlers}
        onExpand={() => setOpen(true)}
        onTogglePopup={togglePopup}
        onOpenSettings={props.onOpenSettings}
        popups={popups({
          new: { position: "fixed", left: 44, top: 44 },
          recent: { position: "fixed", left: 44, top: 80 },
          appearance: { position: "fixed", left: 44, bottom: 44 },
        })}
      />
    );

  return (
    <ExpandedSidebar
      {...props}
      rows={rows}
      width={width}
      resizing={resizing}
      filter={filter}
      setFilter={setFilter}
      drag={drag}
      handlers={rowHandlers}
      onCollapse={() => setOpen(false)}
      onTogglePopup={togglePopup}
      onResizeStart={startResize}
      onResizeKey={resizeByKey}
      popups={popups({
        new: { position: "absolute", right: 8, top: 76 },
        recent: { position: "absolute", right: 8, top: 76 },
        appearance: { position: "absolute", left: 8, bottom: 52 },
      })}
    />
  );
});

// ---- the expanded form

function ExpandedSidebar(
  props: SidebarProps & {
    rows: OpenDocument[];
    width: number;
    resizing: boolean;
    filter: string;
    setFilter(text: string): void;
    drag: RowDrag;
    handlers: RowHandlers;
    onCollapse(): void;
    onTogglePopup(which: "new" | "recent" | "appearance"): void;
    onResizeStart(e: ReactPointerEvent): void;
    onResizeKey(e: ReactKeyboardEvent): void;
    popups: ReactNode;
  },
) {
  const windowDrag = useWindowDrag();
  const { rows, openDocs, filter } = props;
  return (
    <nav
      aria-label="Open documents"
      data-ql-sidebar="expanded"
      className="ql-chrome relative flex h-full shrink-0 flex-col bg-panel text-paper select-none"
      style={{ width: props.width, transition: props.resizing ? "none" : "width 200ms ease-out" }}
    >
      <div
        className={`flex shrink-0 items-center justify-end px-2 ${isMacPlatform() ? "h-8" : "h-9"}`}
        {...windowDrag}
      >
        <IconButton title="Collapse sidebar" onClick={props.onCollapse}>
          {SidebarGlyph.collapse}
        </IconButton>
      </div>
      <div className="flex shrink-0 items-center gap-0.5 px-3 pt-1 pb-2">
        <h2 className="flex-1 text-[11px] font-semibold tracking-wide text-muted uppercase">Documents</h2>
        {openDocs.length >= 2 && props.onSearchAll && (
          <IconButton title="Search contents of open documents" onClick={props.onSearchAll}>
            {SidebarGlyph.search}
          </IconButton>
        )}
        <IconButton title="New or open document" onClick={() => props.onTogglePopup("new")}>
          {SidebarGlyph.plus}
        </IconButton>
        <IconButton title="Recent documents" onClick={() => props.onTogglePopup("recent")}>
          {SidebarGlyph.recent}
        </IconButton>
      </div>
      {openDocs.length >= FILTER_FROM_COUNT && (
        <div className="shrink-0 px-3 pb-2">
          <input
            type="search"
            data-ql-filter-input=""
            aria-label="Filter open documents"
            placeholder="Filter names…"
            value={filter}
            onChange={(e) => props.setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation();
                props.setFilter("");
              }
            }}
            className="w-full rounded-md border border-line bg-ink px-2 py-1 text-xs text-paper select-text placeholder:text-muted-2"
          />
        </div>
      )}
      <div role="list" className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto py-1 pl-2">
        {openDocs.length === 0 && <p className="px-2 py-1 text-xs text-muted">No documents open.</p>}
        {openDocs.length > 0 && rows.length === 0 && (
          <p className="px-2 py-1 text-xs text-muted">No matches.</p>
        )}
        {rows.map((doc) => (
          <ExpandedRow
            key={doc.tabKey ?? doc.path}
            doc={doc}
            active={doc.path === props.activePath}
            pinned={props.pinnedPaths.has(doc.path)}
            look={rowDragLook(props.drag, doc.path)}
            titleFor={props.titleFor}
            isDirty={props.isDirty}
            dirtyState={props.dirtyState}
            subscribeEdits={props.subscribeEdits}
            getEditSnapshot={props.getEditSnapshot}
            handlers={props.handlers}
          />
        ))}
      </div>
      <div className="flex shrink-0 items-center gap-1 border-t border-line px-3 py-2">
        <span className="flex-1 font-wordmark text-[20px] leading-none" aria-label="Quillet">
          Quil<span className="text-copper">let</span>
        </span>
        <IconButton title="Settings" onClick={props.onOpenSettings}>
          {SidebarGlyph.settings}
        </IconButton>
        <IconButton title="Appearance" onClick={() => props.onTogglePopup("appearance")}>
          {SidebarGlyph.appearance}
        </IconButton>
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        aria-valuenow={Math.round(props.width)}
        aria-valuemin={SIDEBAR_MIN_WIDTH}
        aria-valuemax={SIDEBAR_MAX_WIDTH}
        tabIndex={0}
        data-ql-sidebar-resize=""
        onPointerDown={props.onResizeStart}
        onKeyDown={props.onResizeKey}
        className="absolute inset-y-0 z-20 cursor-col-resize"
        style={{ right: -4, width: 8, touchAction: "none" }}
      />
      {props.popups}
    </nav>
  );
}

const DROP_LINE: Record<DropPosition, CSSProperties> = {
  before: { boxShadow: "inset 0 2px 0 var(--copper)" },
  after: { boxShadow: "inset 0 -2px 0 var(--copper)" },
};

const ExpandedRow = memo(function ExpandedRow(props: RowProps & { pinned: boolean }) {
  const { doc, active, pinned, look, handlers } = props;
  const { title, dirty } = useRowText(props);
  const row = useRef<HTMLDivElement | null>(null);
  useActiveRowInView(row, active);
  const dropping = look === "before" || look === "after";
  const style: CSSProperties = {
    ...(active ? { background: "var(--reader-surface)", color: "var(--reader-text)" } : null),
    ...(look === "dragging" ? { transform: "scale(0.99)", opacity: 0.55 } : null),
    ...(dropping
      ? { ...DROP_LINE[look], backgroundColor: "color-mix(in srgb, var(--copper) 8%, transparent)" }
      : null),
    touchAction: "none",
  };
  return (
    <div
      ref={row}
      role="listitem"
      tabIndex={0}
      data-ql-tab-path={doc.path}
      data-ql-dirty={dirty ? "true" : "false"}
      data-ql-row-active={active ? "" : undefined}
      aria-current={active ? "page" : undefined}
      aria-label={title}
      title={doc.path}
      {...dragAttributes(look)}
      {...rowPointerProps(doc.path, handlers)}
      onKeyDown={(e) => {
        if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
          e.preventDefault();
          handlers.onActivate(doc.path);
        }
      }}
      className={`group relative flex h-8 shrink-0 cursor-default items-center gap-2 rounded-l-md pl-2.5 text-sm ${
        active ? "ql-sidebar-tab-fuse" : "mr-2 rounded-r-md text-muted hover:bg-panel-2 hover:text-paper"
      }`}
      style={style}
    >
      {active && look === null && (
        <span
          data-ql-active-marker=""
          className="absolute top-1.5 bottom-1.5 left-0 w-0.5 rounded-full bg-copper"
        />
      )}
      <FileBadge format={doc.format} path={doc.path} />
      <span className="min-w-0 flex-1 truncate">{title}</span>
      {isLocalDocument(doc) && (
        <button
          type="button"
          data-ql-tab-action=""
          title={pinned ? "Unpin" : "Pin"}
          aria-label={`${pinned ? "Unpin" : "Pin"} ${title}`}
          aria-pressed={pinned}
          onClick={() => handlers.onTogglePin(doc.path)}
          className={`ql-press flex h-8 w-8 shrink-0 items-center justify-center rounded text-xs ${
            pinned
              ? "text-copper opacity-100"
              : "opacity-40 group-hover:opacity-100 focus-visible:opacity-100"
          }`}
        >
          <span style={{ transition: "color 150ms" }}>{pinned ? "★" : "☆"}</span>
        </button>
      )}
      <button
        type="button"
        data-ql-tab-action=""
        title="Close"
        aria-label={`Close ${title}`}
        onClick={() => handlers.onClose(doc.path)}
        className="ql-press mr-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded text-xs opacity-40 group-hover:opacity-100 focus-visible:opacity-100"
      >
        ✕
      </button>
    </div>
  );
});
