import { memo, type CSSProperties } from "react";
import { graphemes } from "../graphemes";
import { badgeColor, badgeLabel } from "./badges";

const BADGE_FONT = '"JetBrains Mono", ui-monospace, monospace';

/** A coloured tile with the document's type letters: a 2 by 2 grid for four letters, else a column. */
export const FileBadge = memo(function FileBadge({
  format,
  path,
  size = 18,
}: {
  format: string;
  path?: string | null;
  size?: number;
}) {
  const label = badgeLabel(format, path);
  const letters = graphemes(label);
  const height = Math.round(size * 1.3);
  const tile: CSSProperties = {
    width: size,
    height,
    background: badgeColor(format),
    borderRadius: Math.max(2, size * 0.16),
    color: "#fff",
    fontFamily: BADGE_FONT,
    userSelect: "none",
    flex: "none",
    boxSizing: "border-box",
  };
  const grid = letters.length === 4;
  const fontSize = grid
    ? Math.min(8, Math.max(5, size * 0.42))
    : Math.max(5, Math.min(((height - 3) / Math.max(1, letters.length)) * 0.86, size * 0.66));
  const layout: CSSProperties = grid
    ? {
        display: "grid",
        gridTemplateColumns: "1fr 1fr",
        gridTemplateRows: "1fr 1fr",
        placeItems: "center",
        padding: Math.max(1, Math.round(size * 0.12)),
        fontWeight: 800,
        lineHeight: 1,
      }
    : {
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        fontWeight: 700,
        lineHeight: 1.02,
      };
  return (
    <span role="img" aria-label={`${label} file`} style={{ ...tile, ...layout, fontSize }}>
      {letters.map((c, i) => (
        <span key={i} aria-hidden="true">
          {c}
        </span>
      ))}
    </span>
  );
});
