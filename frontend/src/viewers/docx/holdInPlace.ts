// The editor brings a match or the caret into view with the browser's scrollIntoView, which scrolls
// every box around it that can be scrolled by a script, also those that clip their content and that
// no user can scroll: the window's own frame then slid up out of place. Those boxes are held where
// they are.

/** The boxes from `el` up to the page's body that clip their content without scroll bars. */
function clippingBoxes(el: Element, win: Window): Element[] {
  const out: Element[] = [];
  for (let e: Element | null = el; e && e !== win.document.documentElement; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    if (style.overflowY === "hidden" || style.overflowX === "hidden") out.push(e);
  }
  return out;
}

/** Puts each clipping box from `el` up back where it was whenever it is scrolled; the undo. */
export function holdClippingBoxes(el: Element, win: Window = window): () => void {
  const held = clippingBoxes(el, win).map((box) => {
    const at = { top: box.scrollTop, left: box.scrollLeft };
    const back = () => {
      if (box.scrollTop !== at.top) box.scrollTop = at.top;
      if (box.scrollLeft !== at.left) box.scrollLeft = at.left;
    };
    box.addEventListener("scroll", back);
    return () => box.removeEventListener("scroll", back);
  });
  return () => held.forEach((undo) => undo());
}
