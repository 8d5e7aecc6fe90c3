// Links and images of a rendered block. A plain click on a link does nothing (the preview is being
// read and edited); Ctrl or Cmd follows it: a file beside the document opens in a tab, a web address
// in a web tab, anything else goes to the system. In-page anchors scroll to their heading.
// Relative images are read through the host's relative-asset service and shown as data URLs.

import { useContext, useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { grantRelativeFile, openExternal, readRelativeAsset } from "../../../hostBridge";
import { shortcutLabel } from "../../../chrome/platform";
import { PageEvent, firePageEvent } from "../../../keysAndEvents";
import { normalizeUrl } from "../../../urls";
import { drawWaitingBlocks } from "../editor/nearView";
import { linkKind, relativeFileName, safeHref } from "../links";
import { RecentCache } from "../parse";
import { RenderContextValue, type RenderContext } from "./renderContext";

export const FOLLOW_LINK_TITLE = () => shortcutLabel("Ctrl+Click to follow link");

/** Scrolls to the element an in-page anchor names, looked for inside `scope` first. */
export function scrollToAnchor(target: string, scope: Element | null): boolean {
  let id = target.slice(1);
  try {
    id = decodeURIComponent(id);
  } catch {
    // Kept as written.
  }
  if (!id) return false;
  const escaped = typeof CSS !== "undefined" && CSS.escape ? CSS.escape(id) : id.replace(/["\\]/g, "\\$&");
  const root = scope?.closest(".ql-markdown-pane") ?? scope?.ownerDocument ?? document;
  const find = () => root.querySelector(`[id="${escaped}"]`) ?? document.getElementById(id);
  let el = find();
  if (!el) {
    // The target may be in a block not drawn yet (its source stands in, without ids).
    drawWaitingBlocks(root instanceof Document ? root.documentElement : root);
    el = find();
  }
  if (!el) return false;
  el.scrollIntoView({ block: "start", behavior: "smooth" });
  keepAtTop(el);
  return true;
}

/**
 * How long after an anchor's scroll its target is kept at the top while the blocks around it settle:
 * counted in frames, so a machine that draws slowly (a busy one draws a frame a second) waits as many
 * frames for the blocks as a quick one; the time bound only ends a wait that never settles.
 */
const SETTLE_FRAMES = 180;
const SETTLE_MAX_MS = 30000;

/**
 * Blocks drawn as the scroll passes them, and images that load or fail, change heights above the
 * target while it is scrolled to, so the scroll can end away from it: each time the target has come
 * to rest elsewhere than the top, it is put back. The user's own scrolling or keys end this.
 */
function keepAtTop(el: Element): void {
  if (typeof requestAnimationFrame === "undefined") return;
  const end = performance.now() + SETTLE_MAX_MS;
  let frames = 0;
  const inputs = ["wheel", "keydown", "pointerdown", "touchstart"];
  let stopped = false;
  const stop = () => {
    stopped = true;
  };
  for (const t of inputs) window.addEventListener(t, stop, { capture: true });
  let last = NaN;
  let still = 0;
  let placed = false;
  const step = () => {
    if (stopped || !el.isConnected || ++frames > SETTLE_FRAMES || performance.now() > end) {
      for (const t of inputs) window.removeEventListener(t, stop, { capture: true });
      return;
    }
    const top = el.getBoundingClientRect().top;
    if (Math.abs(top - last) < 0.5) still++;
    else {
      still = 0;
      last = top;
      placed = false;
    }
    if (still >= 5 && !placed) {
      // At rest: put where the scroll meant it to be (nothing moves if it is there already).
      el.scrollIntoView({ block: "start" });
      placed = true;
      last = el.getBoundingClientRect().top;
      still = 0;
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

/** Follows a link target the way Ctrl+click does. */
export async function followLink(url: string, ctx: RenderContext): Promise<void> {
  const kind = linkKind(url);
  if (kind === "relative") {
    if (!ctx.documentPath) return;
    const path = await grantRelativeFile(ctx.documentPath, relativeFileName(url));
    if (path) ctx.onOpenPath?.(path);
    return;
  }
  if (kind === "web") {
    const normal = normalizeUrl(url);
    if (normal) {
      firePageEvent(PageEvent.openUrlTab, normal);
      return;
    }
  }
  if (kind === "web" || kind === "mail") await openExternal(url);
}

/** What a click on a link of a rendered block does; answers whether it was handled. */
export function handleLinkClick(e: MouseEvent<HTMLElement>, url: string, ctx: RenderContext): void {
  const kind = linkKind(url);
  if (kind === "anchor") {
    e.preventDefault();
    scrollToAnchor(url, e.currentTarget);
    return;
  }
  e.preventDefault();
  if (!kind || !(e.ctrlKey || e.metaKey)) return;
  followLink(url, ctx).catch(() => {});
}

export function MarkdownLink({
  url,
  title,
  children,
}: {
  url: string;
  title?: string | null;
  children: ReactNode;
}) {
  const ctx = useContext(RenderContextValue);
  const href = safeHref(url);
  const kind = linkKind(url);
  return (
    <a
      href={href ?? undefined}
      rel="noreferrer"
      title={kind === "anchor" ? (title ?? undefined) : FOLLOW_LINK_TITLE()}
      data-ql-link={href === null ? "inert" : (kind ?? undefined)}
      onClick={(e) => handleLinkClick(e, url, ctx)}
    >
      {children}
    </a>
  );
}

// The data URLs of relative images, per document and source, while the page lives.
const assetUrls = new RecentCache<Promise<string | null>>(128);

function relativeImageUrl(documentPath: string, src: string): Promise<string | null> {
  const key = `${documentPath}\u0000${src}`;
  let p = assetUrls.get(key);
  if (!p) {
    p = readRelativeAsset(documentPath, relativeFileName(src)).then(
      (a) => (a && a.mime.startsWith("image/") ? `data:${a.mime};base64,${a.base64}` : null),
      () => null,
    );
    assetUrls.set(key, p);
  }
  return p;
}

export function RelativeImageView({
  node,
}: {
  node: { url: string; alt?: string | null; title?: string | null };
}) {
  const ctx = useContext(RenderContextValue);
  const relative = linkKind(node.url) === "relative" && !!ctx.documentPath;
  const [resolved, setResolved] = useState<{ src: string; url: string | null } | null>(null);
  useEffect(() => {
    if (!relative || !ctx.documentPath) return;
    let live = true;
    relativeImageUrl(ctx.documentPath, node.url).then((url) => live && setResolved({ src: node.url, url }));
    return () => {
      live = false;
    };
  }, [relative, ctx.documentPath, node.url]);
  const shown = relative && resolved?.src === node.url && resolved.url ? resolved.url : node.url;
  // An image that cannot be loaded (a badge while offline) shows its text instead of a broken box.
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === shown && node.alt)
    return (
      <span className="ql-md-image-alt" title={node.title ?? node.url} data-ql-image-failed="">
        {node.alt}
      </span>
    );
  return (
    <img
      src={shown}
      alt={node.alt ?? ""}
      title={node.title ?? undefined}
      loading="lazy"
      onError={() => setFailed(shown)}
    />
  );
}
