import { useEffect, useLayoutEffect, useRef } from "react";
import { logEvent, logPerf } from "../diagnostics";
import { isSetupRestoreActive, setWindowBackgroundColor, showWindow } from "../hostBridge";
import { createWindowReveal } from "./windowReveal";

const pageStart = typeof performance !== "undefined" ? performance.now() : 0;

// One per page load, however many components ask for it.
const windowReveal = createWindowReveal({
  isSetupRestoreActive,
  readInk: () => getComputedStyle(document.documentElement).getPropertyValue("--ink"),
  setBackgroundColor: setWindowBackgroundColor,
  showWindow,
  logEvent,
  logPerf,
  pageStart,
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

/** Shows the hidden main window once the page is laid out; `beforeShow` runs just before it appears. */
export function useWindowReveal(beforeShow?: () => void): void {
  const latest = useRef(beforeShow);
  useEffect(() => {
    latest.current = beforeShow;
  });
  useLayoutEffect(() => windowReveal.start(() => latest.current?.()), []);
}
