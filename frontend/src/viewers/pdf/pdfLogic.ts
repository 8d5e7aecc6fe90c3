// The PDF viewer's decisions that need neither pdf.js nor a DOM: zoom, fit, rotation, the toolbar
// fields, which page is current, which links may leave the program, and which drawn pages to keep.

export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 5;
export const ZOOM_STEP = 0.15;
export const WHEEL_ZOOM_STEP = 0.1;
/** Largest canvas, in device pixels, a page or thumbnail is drawn into. */
export const CANVAS_PIXEL_CAP = 16_000_000;
export const FIT_MARGIN = 48;
/** A page whose drawing took longer than this is kept drawn for a while after it scrolls away. */
export const SLOW_PAGE_MS = 250;
export const MAX_SLOW_PAGES_KEPT = 4;
export const THUMB_WIDTH = 130;
export const THUMB_ROW_HEIGHT = 199;
export const THUMB_OVERSCAN = 2;
export const MATCH_COLOR = "rgba(196,106,61,.40)";
export const ACTIVE_MATCH_COLOR = "rgba(240,160,96,.65)";

export type PdfFit = "width" | "page";
export type PdfRotation = 0 | 90 | 180 | 270;

export type PdfViewState = {
  page: number;
  scale: number;
  fit: PdfFit | null;
  rotation: PdfRotation;
};

export type Size = { width: number; height: number };

export function clampScale(scale: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, scale));
}

/** A whole number of quarter turns in 0..270; pdf.js draws nothing at other angles. */
export function normalizeRotation(degrees: number): PdfRotation {
  if (!Number.isFinite(degrees)) return 0;
  const quarter = Math.round(degrees / 90) * 90;
  return (((quarter % 360) + 360) % 360) as PdfRotation;
}

export function rotateBy(rotation: number, step: number): PdfRotation {
  return normalizeRotation(rotation + step);
}

/** The page size as shown: width and height trade places at a quarter turn. */
export function rotatedSize(size: Size, rotation: number): Size {
  return rotation % 180 === 0 ? size : { width: size.height, height: size.width };
}

/** The scale at which the page fills the box (less the margin), by width or whole. */
export function fitScale(mode: PdfFit, base: Size, box: Size, rotation: number): number {
  const page = rotatedSize(base, rotation);
  const availW = box.width - FIT_MARGIN;
  const availH = box.height - FIT_MARGIN;
  if (!(page.width > 0) || !(page.height > 0)) return 1;
  const byWidth = availW / page.width;
  const scale = mode === "width" ? byWidth : Math.min(byWidth, availH / page.height);
  return clampScale(Number.isFinite(scale) ? scale : 1);
}

/** A zoom step from the buttons, keys or the wheel, rounded to hundredths. */
export function stepZoom(scale: number, step: number): number {
  return clampScale(Math.round((scale + step) * 100) / 100);
}

/**
 * The device pixels per CSS pixel of a page canvas: the screen's ratio (1 when it is missing or not
 * positive), lowered so the canvas stays within the pixel cap.
 */
export function canvasPixelRatio(viewport: Size, devicePixelRatio?: number | null): number {
  const ratio = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const area = viewport.width * viewport.height;
  const capped = area > 0 ? Math.sqrt(CANVAS_PIXEL_CAP / area) : Infinity;
  return Math.min(Math.max(0.1, ratio), capped);
}

/** The scale typed into the zoom field, or null when the field should go back to what it showed. */
export function parseZoomInput(text: string): number | null {
  const percent = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(percent)) return null;
  return Math.min(500, Math.max(25, percent)) / 100;
}

/** The page typed into the page field, or null when the field should shake. */
export function parsePageInput(text: string, pageCount: number): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const n = Number(trimmed);
  if (!Number.isFinite(n)) return null;
  if (pageCount > 0 && (n < 1 || n > pageCount)) return null;
  return Math.max(1, Math.floor(n));
}

export type SlotBox = { page: number; top: number; height: number };

/**
 * The page whose slot's vertical centre is nearest the centre of the scroll box, among the pages in
 * the drawing range (every slot when none of those is in the box), ignoring slots wholly above or
 * below the box.
 */
export function nearestVisiblePdfPage(
  box: { scrollTop: number; clientHeight: number },
  slots: readonly SlotBox[],
  visible: ReadonlySet<number>,
  fallback: number,
): number {
  const top = box.scrollTop;
  const bottom = top + box.clientHeight;
  const centre = top + box.clientHeight / 2;
  const nearest = (pool: readonly SlotBox[]): number | null => {
    let best: number | null = null;
    let bestDistance = Infinity;
    for (const s of pool) {
      if (s.top + s.height <= top || s.top >= bottom) continue;
      const d = Math.abs(s.top + s.height / 2 - centre);
      if (d < bestDistance) {
        bestDistance = d;
        best = s.page;
      }
    }
    return best;
  };
  // The pages in range lag behind a jump: when none of them is in the box, every slot is looked at.
  const inRange = visible.size > 0 ? nearest(slots.filter((s) => visible.has(s.page))) : null;
  return inRange ?? nearest(slots) ?? fallback;
}

/** Only web and mail addresses are handed to the desktop; every other link in a PDF does nothing. */
export function isExternalLinkAllowed(url: string): boolean {
  return /^(https?|mailto):/i.test(url.trim());
}

/**
 * Which drawn pages to cancel when a page leaves the drawing range. A quick page goes at once. A slow
 * one stays (its time refreshed), and when at least the kept number of other slow pages are drawn out
 * of range, the one that left longest ago goes instead.
 */
export function pagesToCancelOnLeave(
  page: number,
  slow: Map<number, number>,
  drawn: ReadonlySet<number>,
  inRange: ReadonlySet<number>,
  now: number,
): number[] {
  if (!slow.has(page)) return [page];
  slow.set(page, now);
  const others = [...slow.entries()].filter(([p]) => p !== page && drawn.has(p) && !inRange.has(p));
  if (others.length < MAX_SLOW_PAGES_KEPT) return [];
  others.sort((a, b) => a[1] - b[1]);
  return [others[0][0]];
}

/** The rows of the thumbnail list to draw, for its scroll offset and height (1-based, inclusive). */
export function thumbnailWindow(
  scrollTop: number,
  viewHeight: number,
  pageCount: number,
): { first: number; last: number } {
  if (pageCount <= 0) return { first: 1, last: 0 };
  const firstVisible = Math.floor(Math.max(0, scrollTop) / THUMB_ROW_HEIGHT) + 1;
  const fitting = Math.ceil(Math.max(0, viewHeight) / THUMB_ROW_HEIGHT);
  return {
    first: Math.max(1, firstVisible - THUMB_OVERSCAN),
    last: Math.min(pageCount, firstVisible + fitting + THUMB_OVERSCAN),
  };
}

/**
 * The stored view of a document, checked: a record from the database may be old, partial or
 * hand-edited, and a bad field must not break drawing. Answers null when nothing usable is there.
 */
export function readInitialView(raw: unknown): Partial<PdfViewState> | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const out: Partial<PdfViewState> = {};
  if (typeof r.page === "number" && Number.isFinite(r.page) && r.page >= 1) out.page = Math.floor(r.page);
  if (typeof r.scale === "number" && Number.isFinite(r.scale) && r.scale > 0) out.scale = clampScale(r.scale);
  if (r.fit === "width" || r.fit === "page") out.fit = r.fit;
  else if (r.fit === null) out.fit = null;
  if (typeof r.rotation === "number") out.rotation = normalizeRotation(r.rotation);
  return Object.keys(out).length > 0 ? out : null;
}

/** Fit and scale a document opens with: the stored fit, else the stored scale, else fit to width. */
export function initialZoom(view: Partial<PdfViewState> | null): {
  fit: PdfFit | null;
  scale: number | null;
} {
  if (view?.fit) return { fit: view.fit, scale: null };
  if (view?.scale !== undefined) return { fit: null, scale: view.scale };
  return { fit: "width", scale: null };
}
