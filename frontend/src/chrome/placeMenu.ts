// Where a menu opened at the pointer goes: as asked, but inside the viewport with a gutter around it.

export type MenuPlacement = { left: number; top: number; width: number; maxWidth: number; maxHeight: number };

export function placeMenu(
  x: number,
  y: number,
  width: number,
  estimatedHeight: number,
  viewportWidth: number,
  viewportHeight: number,
  gutter = 8,
): MenuPlacement {
  const g = Math.max(0, Math.min(gutter, Math.floor(viewportWidth / 2), Math.floor(viewportHeight / 2)));
  const maxWidth = Math.max(0, viewportWidth - 2 * g);
  const maxHeight = Math.max(0, viewportHeight - 2 * g);
  const w = Math.min(width, maxWidth);
  const h = Math.min(estimatedHeight, maxHeight);
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  return {
    left: clamp(x, g, viewportWidth - g - w),
    top: clamp(y, g, viewportHeight - g - h),
    width: w,
    maxWidth,
    maxHeight,
  };
}
