// The sidebar's pop-ups, shared by the expanded list and the rail: a tab's menu, the new-or-open
// menu, the recent menu and the theme-and-font pop-over.

import { useRef, type CSSProperties } from "react";
import { copyToClipboard } from "../../chrome/clipboard";
import { breadcrumbsText, fileNameOf, parentFolder, relativePathWithin } from "../../chrome/docPaths";
import { FileBadge } from "../../chrome/FileBadge";
import { MenuItem, MenuSeparator, PopoverMenu, usePopoverFocus } from "../../chrome/Menus";
import { placeMenu } from "../../chrome/placeMenu";
import { showToast } from "../../chrome/toasts";
import { revealInFileExplorer, type OpenDocument } from "../../hostBridge";
import { useSettings } from "../../SettingsProvider";
import { fontChoices, getTheme, presetThemeIds } from "../../themes";
import type { RecentItem } from "../library";
import { errorMessage } from "../sessionCore";
import { RECENT_MENU_LIMIT, revealFailedText, tabMenuEntries, type TabMenuAction } from "./sidebarLogic";

export type TabMenuActions = {
  onActivate(path: string): void;
  onClose(path: string): void;
  onCloseAll(): void;
  onTogglePin(path: string): void;
};

export function TabContextMenu({
  doc,
  x,
  y,
  title,
  pinned,
  localPaths,
  actions,
  onDismiss,
}: {
  doc: OpenDocument;
  x: number;
  y: number;
  title: string;
  pinned: boolean;
  localPaths: readonly string[];
  actions: TabMenuActions;
  onDismiss(): void;
}) {
  const place = placeMenu(x, y, 224, 320, window.innerWidth, window.innerHeight);
  const style: CSSProperties = {
    position: "fixed",
    left: place.left,
    top: place.top,
    width: place.width,
    maxHeight: place.maxHeight,
    overflowY: "auto",
  };
  const run = async (action: TabMenuAction): Promise<void> => {
    const path = doc.path;
    switch (action) {
      case "open":
        return actions.onActivate(path);
      case "close":
        return actions.onClose(path);
      case "closeAll":
        return actions.onCloseAll();
      case "togglePin":
        return actions.onTogglePin(path);
      case "copyPath":
        return copyToClipboard(doc.format === "web" && doc.web ? doc.web.url : path);
      case "copyRelativePath":
        return copyToClipboard(relativePathWithin(path, localPaths));
      case "copyFileName":
        return copyToClipboard(fileNameOf(path));
      case "copyFolderPath":
        return copyToClipboard(parentFolder(path));
      case "copyBreadcrumbs":
        return copyToClipboard(breadcrumbsText(path));
      case "reveal":
        return revealInFileExplorer(path).catch(
          (err: unknown) => void showToast(revealFailedText(fileNameOf(path), errorMessage(err)), "error"),
        );
    }
  };
  return (
    <PopoverMenu onClose={onDismiss} style={style} label={`${title} tab options`} className="ql-pop-menu-tl">
      {(close) =>
        tabMenuEntries(doc, pinned).map((entry, i) =>
          entry === "separator" ? (
            <MenuSeparator key={`sep-${i}`} />
          ) : (
            <MenuItem
              key={entry.action}
              compact
              onClick={() => {
                // The menu closes once the action is done, whether or not it worked.
                void Promise.resolve()
                  .then(() => run(entry.action))
                  .catch(() => undefined)
                  .finally(close);
              }}
            >
              {entry.label}
            </MenuItem>
          ),
        )
      }
    </PopoverMenu>
  );
}

export type NewOrOpenActions = {
  onNew(format: "txt" | "md" | "docx"): void;
  onOpenDialog(): void;
  onOpenUrl(): void;
  onOpenClipboard(): void;
};

export function NewOrOpenMenu({
  actions,
  style,
  onDismiss,
}: {
  actions: NewOrOpenActions;
  style: CSSProperties;
  onDismiss(): void;
}) {
  const items: [string, () => void][] = [
    ["New text", () => actions.onNew("txt")],
    ["New Markdown", () => actions.onNew("md")],
    ["New DOCX", () => actions.onNew("docx")],
    ["Open file…", actions.onOpenDialog],
    ["Open URL…", actions.onOpenUrl],
    ["From clipboard", actions.onOpenClipboard],
  ];
  return (
    <PopoverMenu onClose={onDismiss} style={{ ...style, width: 176 }} label="New or open document">
      {(close) =>
        items.map(([label, act]) => (
          <MenuItem
            key={label}
            compact
            onClick={() => {
              act();
              close();
            }}
          >
            {label}
          </MenuItem>
        ))
      }
    </PopoverMenu>
  );
}

export function RecentMenu({
  recents,
  onOpenRecent,
  onClearRecents,
  style,
  onDismiss,
}: {
  recents: readonly RecentItem[];
  onOpenRecent(entry: RecentItem): void;
  onClearRecents(): void;
  style: CSSProperties;
  onDismiss(): void;
}) {
  return (
    <PopoverMenu onClose={onDismiss} style={{ ...style, width: 224 }} label="Recent documents">
      {(close) => (
        <>
          <div className="px-2 pt-1 pb-1.5 text-[11px] font-semibold tracking-wide text-muted uppercase">
            Recent
          </div>
          {recents.length === 0 ? (
            <div className="px-2 py-1 text-xs text-muted">Nothing yet.</div>
          ) : (
            <>
              {recents.slice(0, RECENT_MENU_LIMIT).map((entry) => (
                <MenuItem
                  key={entry.token}
                  compact
                  title={entry.displayName}
                  onClick={() => {
                    onOpenRecent(entry);
                    close();
                  }}
                >
                  <FileBadge format={entry.format} path={entry.displayName} size={14} />
                  <span className="min-w-0 flex-1 truncate">{entry.displayName}</span>
                </MenuItem>
              ))}
              <MenuSeparator />
              <MenuItem
                compact
                onClick={() => {
                  onClearRecents();
                  close();
                }}
              >
                Clear recent files
              </MenuItem>
            </>
          )}
        </>
      )}
    </PopoverMenu>
  );
}

export function AppearancePopover({
  style,
  onOpenSettings,
  onDismiss,
}: {
  style: CSSProperties;
  onOpenSettings(): void;
  onDismiss(): void;
}) {
  const { settings, update } = useSettings();
  const panel = useRef<HTMLDivElement | null>(null);
  usePopoverFocus(panel, onDismiss);
  return (
    <>
      <div className="fixed inset-0 z-40" data-ql-menu-layer="" onClick={onDismiss} aria-hidden="true" />
      <div
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-label="Appearance"
        className="ql-pop z-50 rounded-lg border border-line bg-panel p-3 text-paper shadow-lg"
        style={{ ...style, width: 240 }}
      >
        <div className="mb-1.5 text-[11px] font-semibold tracking-wide text-muted uppercase">Theme</div>
        <div className="mb-3 flex flex-wrap gap-2">
          {presetThemeIds.map((id) => {
            const theme = getTheme(id);
            const { ink, primary, paper } = theme.tokens;
            return (
              <button
                key={id}
                type="button"
                title={theme.name}
                aria-label={theme.name}
                aria-pressed={settings.themeId === id}
                onClick={() => update({ themeId: id })}
                className="ql-press h-6 w-6 rounded-full border border-line"
                style={{
                  background: `conic-gradient(from 135deg, ${ink} 0 33.3%, ${primary} 33.3% 66.6%, ${paper} 66.6% 100%)`,
                  outline: settings.themeId === id ? "2px solid var(--copper)" : undefined,
                  outlineOffset: 2,
                }}
              />
            );
          })}
        </div>
        <div className="mb-1.5 text-[11px] font-semibold tracking-wide text-muted uppercase">Font</div>
        <div className="mb-3 flex flex-wrap gap-1">
          {fontChoices.map((font) => (
            <button
              key={font.id}
              type="button"
              title={font.name}
              aria-pressed={settings.fontFamily === font.id}
              onClick={() => update({ fontFamily: font.id })}
              className={`ql-press rounded border px-1.5 py-0.5 text-xs ${
                settings.fontFamily === font.id
                  ? "border-copper text-copper-hi"
                  : "border-line text-muted hover:text-paper"
              }`}
              style={{ fontFamily: font.stack }}
            >
              {font.name.split(/\s+/)[0]}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="ql-press text-xs text-copper-hi hover:underline"
          onClick={() => {
            onOpenSettings();
            onDismiss();
          }}
        >
          More settings…
        </button>
      </div>
    </>
  );
}
