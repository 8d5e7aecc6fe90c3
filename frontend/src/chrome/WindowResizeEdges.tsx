import { useEffect, useState, type MouseEvent } from "react";
import { isDesktopHost, isWindowMaximized, startWindowDrag, type WindowEdge } from "../hostBridge";
import { EDGE_ZONES } from "./windowDrag";

/** Thin zones along the frameless window's border that resize it; none while it is maximised. */
export function WindowResizeEdges() {
  const [maximized, setMaximized] = useState(false);
  const desktop = isDesktopHost();
  useEffect(() => {
    if (!desktop) return;
    let live = true;
    const check = () => void isWindowMaximized().then((m) => live && setMaximized(m));
    check();
    window.addEventListener("resize", check);
    return () => {
      live = false;
      window.removeEventListener("resize", check);
    };
  }, [desktop]);
  if (!desktop || maximized) return null;
  const onMouseDown = (edge: WindowEdge) => (e: MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    void startWindowDrag(edge);
  };
  return (
    <>
      {EDGE_ZONES.map((zone) => (
        <div
          key={zone.edge}
          aria-hidden="true"
          data-ql-resize-edge={zone.edge}
          className="fixed z-[60]"
          style={{ ...zone.style, cursor: zone.cursor }}
          onMouseDown={onMouseDown(zone.edge)}
        />
      ))}
    </>
  );
}
