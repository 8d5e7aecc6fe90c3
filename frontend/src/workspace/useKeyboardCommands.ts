import { useEffect, useLayoutEffect, useRef } from "react";
import { isMacPlatform } from "../chrome/platform";
import { openDevtools, type OpenDocument } from "../hostBridge";
import { PageEvent, firePageEvent } from "../keysAndEvents";
import { capabilitiesFor } from "./formatCapabilities";
import { isEditableTarget } from "../viewers/contract";
import { resolveKeyCommand, type KeyAction } from "./keyCommands";
import { isModalOpen } from "../chrome/Modal";

/** The Word pane's menu operations that keys reach. */
export type DocxMenuKeys = { save(): void; print(): void };
export type SearchProviderKeys = { canReplace: boolean };

export type KeyboardCommands = {
  active: OpenDocument | null;
  activeEditable: boolean;
  searchProvider: SearchProviderKeys | null;
  /** Whether Ctrl+H can open replace; without it, whether the search provider replaces. */
  canReplace?: boolean;
  /** The viewer's own answer to whether find can open; undefined when it gave none. */
  canOpenFind?: boolean;
  docxMenu: DocxMenuKeys | null;
  findOpen: boolean;
  /** Whether the command palette is up: its own key closes it while it holds the keyboard. */
  paletteOpen: boolean;
  newDocument(): void;
  onOpenDialog(): void;
  onPrint(doc: OpenDocument): void;
  onSave(doc: OpenDocument): void;
  onSaveAs(doc: OpenDocument): void;
  requestClose(path: string): void;
  togglePalette(): void;
  openFind(replace: boolean): void;
  onHtmlSaveShortcut(doc: OpenDocument): void;
  reloadActiveFromDisk(doc: OpenDocument): void;
  openFromClipboard(): void;
  cycleTab(step: -1 | 1): void;
  jumpToTab(index: number): void;
  reopenClosed(): void;
  resetZoom(): void;
  toggleWordWrap(): void;
  toggleSidebar(): void;
  showHelp(): void;
  toggleDistractionFree(): void;
};

/** Carries out a resolved key action with the workspace's current operations. */
export function runKeyAction(action: KeyAction, c: KeyboardCommands): void {
  const doc = c.active;
  switch (action.kind) {
    case "none":
      return;
    case "reload":
      if (doc) c.reloadActiveFromDisk(doc);
      return;
    case "htmlReload":
      firePageEvent(PageEvent.htmlReload);
      return;
    case "webReload":
      firePageEvent(PageEvent.webReload);
      return;
    case "htmlToggleSource":
      firePageEvent(PageEvent.htmlToggleSource);
      return;
    case "devtools":
      void openDevtools();
      return;
    case "findStep":
      firePageEvent(PageEvent.findStep, { dir: action.dir });
      return;
    case "openFind":
      c.openFind(false);
      return;
    case "openReplace":
      c.openFind(true);
      return;
    case "toggleWordWrap":
      c.toggleWordWrap();
      return;
    case "showHelp":
      c.showHelp();
      return;
    case "openFromClipboard":
      c.openFromClipboard();
      return;
    case "cycleTab":
      c.cycleTab(action.step);
      return;
    case "reopenClosed":
      c.reopenClosed();
      return;
    case "jumpToTab":
      c.jumpToTab(action.index);
      return;
    case "toggleSidebar":
      c.toggleSidebar();
      return;
    case "newDocument":
      c.newDocument();
      return;
    case "openDialog":
      c.onOpenDialog();
      return;
    case "togglePalette":
      c.togglePalette();
      return;
    case "toggleDistractionFree":
      c.toggleDistractionFree();
      return;
    case "resetZoom":
      c.resetZoom();
      return;
    case "close":
      if (doc) c.requestClose(doc.path);
      return;
    case "print":
      if (doc) c.onPrint(doc);
      return;
    case "docxPrint":
      if (c.docxMenu) c.docxMenu.print();
      else if (doc) c.onPrint(doc);
      return;
    case "saveAs":
      if (doc) c.onSaveAs(doc);
      return;
    case "docxSave":
      c.docxMenu?.save();
      return;
    case "htmlSave":
      if (doc) c.onHtmlSaveShortcut(doc);
      return;
    case "save":
      if (doc) c.onSave(doc);
      return;
  }
}

/** The one window-wide key handler of the workspace; it reads the latest commands at each press. */
export function useKeyboardCommands(commands: KeyboardCommands): void {
  const latest = useRef(commands);
  // Before the browser can deliver the next key: a press right after a tab change acts on the tab
  // now in front, not on the one before it.
  useLayoutEffect(() => {
    latest.current = commands;
  });
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const c = latest.current;
      const format = c.active?.format ?? null;
      const action = resolveKeyCommand(e, {
        mac: isMacPlatform(),
        inEditable: isEditableTarget(e.target),
        activeFormat: format,
        activeEditable: c.activeEditable,
        activeCanSaveAs: format ? capabilitiesFor(format).canSaveAs : false,
        findOpen: c.findOpen,
        canFind: c.canOpenFind ?? c.searchProvider !== null,
        canReplace: c.canReplace ?? c.searchProvider?.canReplace === true,
      });
      if (!action) return;
      // An open dialog owns the keyboard: nothing acts on the documents behind it. The palette's
      // toggle is the one way out besides Escape, so that key still closes it.
      if (isModalOpen() && !(action.kind === "togglePalette" && c.paletteOpen)) return;
      e.preventDefault();
      runKeyAction(action, c);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
