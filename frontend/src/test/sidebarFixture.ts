// Documents and props for rendering the sidebar on its own in a test.

import { vi } from "vitest";
import type { OpenDocument } from "../hostBridge";
import type { SidebarProps } from "../workspace/sidebar/Sidebar";

export const sidebarDoc = (path: string, format = "txt", extra: Partial<OpenDocument> = {}): OpenDocument =>
  ({
    path,
    displayName: path.slice(path.lastIndexOf("/") + 1),
    format,
    content: "",
    lossy: false,
    encoding: "UTF-8",
    fingerprint: { mtimeMs: 0, size: 0 },
    ...extra,
  }) as OpenDocument;

export function sidebarProps(docs: OpenDocument[], extra: Partial<SidebarProps> = {}): SidebarProps {
  return {
    openDocs: docs,
    activePath: docs[0]?.path ?? null,
    pinnedPaths: new Set(),
    recents: [],
    titleFor: (d) => d.displayName.replace(/\.\w+$/, ""),
    onActivate: vi.fn(),
    onClose: vi.fn(),
    onCloseAll: vi.fn(),
    onTogglePin: vi.fn(),
    onReorderTabs: vi.fn(),
    onCollapsedChange: vi.fn(),
    onNew: vi.fn(),
    onOpenDialog: vi.fn(),
    onOpenUrl: vi.fn(),
    onOpenClipboard: vi.fn(),
    onOpenRecent: vi.fn(),
    onOpenSettings: vi.fn(),
    ...extra,
  };
}
