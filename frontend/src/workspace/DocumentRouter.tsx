// Picks the viewer for a document's format and hands it exactly the properties it needs. Each viewer's
// module loads on first use; a failing one is contained by its tab's boundary.

import { createElement, memo, useEffect, useState, type ComponentType, type ReactNode } from "react";
import type { OpenDocument, ViewMode } from "../hostBridge";
import { logEvent } from "../diagnostics";
import type { SearchProvider } from "../viewers/shared/search";
import type { DocxSaver, HtmlRouterProps, ImageSaver, RegisterPendingEdit } from "../viewers/contract";
import { ViewerBoundary, ViewerSkeleton } from "./ErrorBoundary";
import { startPdfWorker } from "../viewers/pdf/pdfWorkerStart";
import type { EditorViewState } from "../viewers/text/TextEditor";
import { storedScroll, storedSelection, type TextSelection, type ViewMeta } from "./viewState";

export type ViewerName =
  | "MarkdownSplitPane"
  | "MdxSplitPane"
  | "HtmlDocument"
  | "DocxPane"
  | "PdfViewer"
  | "LivePreviewPane"
  | "ImageViewer"
  | "TextEditor";

type Loader = () => Promise<{ default: unknown }>;

// Where each viewer's module comes from. A viewer that joins the program replaces its line here.
export const viewerLoaders: Record<ViewerName, Loader> = {
  TextEditor: () => import("../viewers/text/TextEditor"),
  MarkdownSplitPane: () => import("../viewers/markdown/MarkdownSplitPane"),
  MdxSplitPane: () => import("../viewers/mdx/MdxSplitPane"),
  HtmlDocument: () => import("../viewers/html/HtmlDocument"),
  DocxPane: () => import("../viewers/docx/DocxPane"),
  PdfViewer: () => {
    startPdfWorker();
    return import("../viewers/pdf/PdfViewer");
  },
  LivePreviewPane: () => import("../viewers/web/LivePreviewPane"),
  ImageViewer: () => import("../viewers/image/ImageViewer"),
};

type Viewer = ComponentType<Record<string, unknown>>;

const loading = new Map<ViewerName, Promise<Viewer>>();
// The viewers whose module has loaded: a tab renders them at once, with nothing to wait for.
const ready = new Map<ViewerName, Viewer>();

function loadViewer(name: ViewerName): Promise<Viewer> {
  let p = loading.get(name);
  if (!p) {
    p = viewerLoaders[name]().then((m) => {
      const viewer = m.default as Viewer;
      ready.set(name, viewer);
      return viewer;
    });
    // A failed load is tried again by the next tab that needs it.
    p.catch(() => loading.delete(name));
    loading.set(name, p);
  }
  return p;
}

/**
 * Starts loading a viewer's module (once); settles when it has loaded or failed, a failure being left
 * for its first render to show.
 */
export function preloadViewer(name: ViewerName): Promise<void> {
  return loadViewer(name).then(
    () => {},
    () => {},
  );
}

/**
 * A viewer's component once its module has loaded, null until then (a failed load is thrown to the
 * tab's boundary). The tab shows its skeleton meanwhile and renders the viewer as an ordinary
 * update when the module comes: suspending instead would hold the viewer back until the engine's
 * pause after a shown fallback (about 300 ms) had passed, even when the module came sooner.
 */
function useViewer(name: ViewerName): Viewer | null {
  const viewer = ready.get(name) ?? null;
  const [failed, setFailed] = useState<{ name: ViewerName; error: unknown } | null>(null);
  const [, setLoaded] = useState<Viewer | null>(null);
  if (!viewer) preloadViewer(name);
  useEffect(() => {
    if (viewer) return;
    let live = true;
    loadViewer(name).then(
      (v) => live && setLoaded(() => v),
      (error: unknown) => live && setFailed({ name, error }),
    );
    return () => {
      live = false;
    };
  }, [name, viewer]);
  if (failed && failed.name === name) throw failed.error;
  return viewer;
}

/** The viewer modules a document of a format needs, for loading them as it opens. */
export function viewersForFormat(format: string): ViewerName[] {
  switch (format) {
    case "html":
      return ["HtmlDocument", "TextEditor"];
    case "md":
      return ["MarkdownSplitPane", "TextEditor"];
    case "mdx":
      return ["MdxSplitPane", "MarkdownSplitPane", "TextEditor"];
    case "docx":
      return ["DocxPane"];
    case "pdf":
      return ["PdfViewer"];
    case "image":
      return ["ImageViewer"];
    default:
      return ["TextEditor"];
  }
}

export type { HtmlRouterProps };

export type DocumentRouterProps = {
  doc: OpenDocument;
  view: ViewMode;
  devMode?: boolean;
  text: string;
  subscribeEdits(path: string, cb: () => void): () => void;
  getEditSnapshot(path: string): string | undefined;
  /** For an editor that writes its text after the keystroke: how the workspace has it written now. */
  registerPendingEdit?: RegisterPendingEdit;
  onChange(text: string): void;
  /** A text editor's edit whose text it writes later. */
  onEditPending?(): void;
  onSave(): void;
  onDocxSave(bytes: ArrayBuffer | Uint8Array): void;
  onDocxChange(): void;
  registerDocxSave(saver: DocxSaver | null): void;
  registerImageSave(saver: ImageSaver | null): void;
  onDocxToolbar(menu: unknown): void;
  onImageChange(): void;
  onOpenImageSibling(current: string, sibling: string): void;
  registerSearchProvider(provider: SearchProvider | null): void;
  active?: boolean;
  pdfInitialView?: unknown;
  onPdfViewState(state: Record<string, unknown>): void;
  /** A plain text's caret and selection, kept with its view state. */
  onTextSelection?(selection: TextSelection): void;
  registerPdfPrint(handler: unknown): void;
  findBar?: ReactNode;
  onChangeView(view: ViewMode): void;
  onRequestFind(): void;
  onOpenPath(path: string, options?: { background?: boolean }): void;
  onMdxImportGranted(path: string): void;
  html?: HtmlRouterProps;
};

export type Route = { viewer: ViewerName; identity: string; props: Record<string, unknown> };

/** Where a plain text's editor starts: the caret, selection and scroll offset kept from last time. */
export function textViewState(meta: unknown): EditorViewState | null {
  const selection = storedSelection(meta);
  if (!selection) return null;
  return { ...selection, scrollTop: storedScroll(meta as ViewMeta), scrollLeft: 0 };
}

/** Which viewer shows a document, with what, and under which identity (a new identity remounts it). */
export function routeFor(p: DocumentRouterProps): Route {
  const { doc } = p;
  const active = p.active ?? false;
  switch (doc.format) {
    case "web":
      return { viewer: "LivePreviewPane", identity: doc.path, props: { doc } };
    case "pdf":
      return {
        viewer: "PdfViewer",
        identity: doc.path,
        props: {
          url: doc.assetUrl,
          active,
          initialView: p.pdfInitialView,
          onViewState: p.onPdfViewState,
          registerPrint: p.registerPdfPrint,
          registerSearchProvider: p.registerSearchProvider,
          findBar: p.findBar,
          doc,
        },
      };
    case "docx":
      return {
        viewer: "DocxPane",
        identity: doc.path,
        props: {
          url: doc.assetUrl,
          ...(doc.assetUrl ? {} : { initialBase64: doc.content }),
          onSave: p.onDocxSave,
          onChange: p.onDocxChange,
          registerSave: p.registerDocxSave,
          registerMenu: p.onDocxToolbar,
          registerSearchProvider: p.registerSearchProvider,
          findBar: p.findBar,
          doc,
        },
      };
    case "image":
      return {
        viewer: "ImageViewer",
        // One viewer for every image a tab shows (a sibling paged to, the copy a Save As moved it
        // to): the viewer starts its editor over when its source changes, and a tab moved to a copy
        // while it was edited further keeps its source, and so its edit, wherever the copy went.
        identity: "image",
        props: {
          doc,
          active,
          onChange: p.onImageChange,
          registerSave: p.registerImageSave,
          onOpenSibling: p.onOpenImageSibling,
        },
      };
    case "txt":
      return {
        viewer: "TextEditor",
        identity: doc.path,
        props: {
          language: "plain",
          text: p.text,
          initialViewState: textViewState(doc.viewMeta),
          onSelectionChange: p.onTextSelection,
          onChange: p.onChange,
          registerPendingEdit: p.registerPendingEdit,
          onEditPending: p.onEditPending,
          onSave: p.onSave,
          registerSearchProvider: p.registerSearchProvider,
          findBar: p.findBar,
          active,
        },
      };
    case "html": {
      if (!p.html) throw new Error("HTML router props are missing");
      return {
        viewer: "HtmlDocument",
        identity: doc.path,
        props: {
          entryPath: doc.path,
          view: p.view,
          text: p.text,
          savedText: doc.content,
          subscribeEdits: p.subscribeEdits,
          getEditSnapshot: p.getEditSnapshot,
          onChange: p.onChange,
          registerSearchProvider: p.registerSearchProvider,
          findBar: p.findBar,
          onRequestFind: p.onRequestFind,
          onOpenPath: p.onOpenPath,
          active,
          ...p.html,
        },
      };
    }
    default: {
      const common = {
        text: p.text,
        documentPath: doc.path,
        subscribeEdits: p.subscribeEdits,
        getEditSnapshot: p.getEditSnapshot,
        showSource: p.view === "source",
        devMode: p.devMode,
        onChange: p.onChange,
        onSave: p.onSave,
        registerSearchProvider: p.registerSearchProvider,
        findBar: p.findBar,
        onOpenPath: p.onOpenPath,
        active,
      };
      if (doc.format === "mdx")
        return {
          viewer: "MdxSplitPane",
          identity: doc.path,
          props: { ...common, onImportGranted: p.onMdxImportGranted, onChangeView: p.onChangeView },
        };
      return {
        viewer: "MarkdownSplitPane",
        identity: doc.path,
        props: { ...common, onChangeView: p.onChangeView, registerPendingEdit: p.registerPendingEdit },
      };
    }
  }
}

/** Whether the router must render again; callback properties alone never make it. */
export function routerPropsEqual(a: DocumentRouterProps, b: DocumentRouterProps): boolean {
  const format = b.doc.format;
  if (format !== "web" && format !== "unknown" && (a.active ?? false) !== (b.active ?? false)) return false;
  if (format === "html") {
    const x = a.html;
    const y = b.html;
    if (!x || !y) return x === y && a.doc === b.doc && a.view === b.view && a.text === b.text;
    if (x.pageBuffers !== y.pageBuffers || x.applyNonce !== y.applyNonce) return false;
    if (x.dirtyPagePaths.length !== y.dirtyPagePaths.length) return false;
    if (x.dirtyPagePaths.some((p, i) => p !== y.dirtyPagePaths[i])) return false;
  }
  if (a.doc !== b.doc || a.view !== b.view || a.text !== b.text) return false;
  if (format !== "image" && format !== "web" && a.findBar !== b.findBar) return false;
  return true;
}

function RouterInner(props: DocumentRouterProps) {
  const { doc, view } = props;
  useEffect(() => {
    logEvent("viewer:route", `${doc.format}:${view}:${doc.displayName}`);
  }, [doc.format, view, doc.displayName]);
  useEffect(() => {
    if (doc.format === "md" || doc.format === "mdx" || doc.format === "html")
      for (const name of viewersForFormat(doc.format)) preloadViewer(name);
  }, [doc.format]);
  return (
    <ViewerBoundary doc={doc}>
      <RoutedViewer {...props} />
    </ViewerBoundary>
  );
}

// Inside the boundary, so a missing page-set record is contained like any other rendering failure.
function RoutedViewer(props: DocumentRouterProps) {
  const route = routeFor(props);
  const viewer = useViewer(route.viewer);
  // A viewer's component is its module's, the same on every render.
  return viewer ? createElement(viewer, { key: route.identity, ...route.props }) : <ViewerSkeleton />;
}

export const DocumentRouter = memo(RouterInner, routerPropsEqual);
