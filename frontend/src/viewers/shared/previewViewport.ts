// The widths a preview can be checked at: desktop (the full width), tablet and mobile.

export type PreviewViewport = "desktop" | "tablet" | "mobile";

const WIDTHS: Record<PreviewViewport, number | null> = { desktop: null, tablet: 768, mobile: 390 };

/** The width a viewport shows its page at; null for the full width. */
export function viewportWidth(viewport: PreviewViewport): number | null {
  return WIDTHS[viewport];
}

/** The viewport that suits an area of this width: up to 520 px mobile, up to 820 px tablet. */
export function viewportForWidth(width: number): PreviewViewport {
  if (width <= 520) return "mobile";
  if (width <= 820) return "tablet";
  return "desktop";
}
