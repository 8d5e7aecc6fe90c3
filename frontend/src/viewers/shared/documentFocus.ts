// Where the keyboard goes when a document comes to the front. Each tab's viewer lives in a container
// marked with "data-ql-tab"; an editing surface inside it (a source editor, a rich-text editor)
// registers the way it takes the focus, since focusing its element alone would lose its caret. The
// workspace asks for the focus of the container it brings to the front: the surface the user last
// typed in there, else the container's first shown surface, else the container itself. A viewer
// that is not ready yet takes the focus when its surface registers, unless the user has put it
// somewhere else meanwhile.
//
// A container that goes to the back gives up the focus and the text selection: the engine types into
// the selection even where no element has the focus, so a selection left in a hidden editor would
// take what the user types into a document they cannot see.

const SLOT = "[data-ql-tab]";

type Surface = { element: HTMLElement; focus: () => void };

// Surfaces by their container, in the order they registered.
const surfacesBySlot = new Map<Element, Surface[]>();
// The surface that last held the focus in each container.
const lastFocused = new WeakMap<Element, HTMLElement>();
// Containers that asked for the focus before any of their surfaces could take it. Held weakly: a
// tab closed while it waited (one whose viewer has no surface never stops waiting) must not keep its
// whole document, every page of a long PDF among it, alive after it is gone.
const waiting = new WeakSet<Element>();

function slotOf(element: Element): Element | null {
  return element.closest(SLOT);
}

/** Laid out at all (not inside something not displayed, such as a closed drawer). */
function shown(element: HTMLElement): boolean {
  if (!element.isConnected) return false;
  return typeof element.checkVisibility !== "function" || element.checkVisibility();
}

/** The focus is free to be moved: on nothing, the page, or the container itself. */
function focusIsFree(slot: Element): boolean {
  const at = document.activeElement;
  return !at || at === document.body || at === document.documentElement || at === slot;
}

/**
 * Registers an editing surface: `focus` puts the keyboard focus (and the surface's own caret) into it.
 * Answers the function that unregisters it. A container waiting for the focus gets it now.
 */
export function registerFocusSurface(element: HTMLElement, focus: () => void): () => void {
  const slot = slotOf(element);
  if (!slot) return () => {};
  const surface: Surface = { element, focus };
  const list = surfacesBySlot.get(slot) ?? [];
  list.push(surface);
  surfacesBySlot.set(slot, list);
  const onFocusIn = () => lastFocused.set(slot, element);
  element.addEventListener("focusin", onFocusIn);
  if (waiting.has(slot) && !slot.hasAttribute("inert")) {
    // Laid out first, so a surface that shows only once its viewer has drawn is seen as shown.
    requestAnimationFrame(() => {
      if (!waiting.has(slot) || !shown(element) || !focusIsFree(slot)) return;
      waiting.delete(slot);
      focus();
    });
  }
  return () => {
    element.removeEventListener("focusin", onFocusIn);
    const rest = (surfacesBySlot.get(slot) ?? []).filter((s) => s !== surface);
    if (rest.length) surfacesBySlot.set(slot, rest);
    else surfacesBySlot.delete(slot);
    if (lastFocused.get(slot) === element) lastFocused.delete(slot);
  };
}

/**
 * Gives the keyboard to the document in `slot`, which has just come to the front. Leaves the focus
 * where it is when the user is in a field of their own outside the documents (the find bar that
 * steps through other tabs, a dialog).
 */
export function focusDocument(slot: HTMLElement): void {
  if (!focusMayMove()) return;
  const surfaces = (surfacesBySlot.get(slot) ?? []).filter((s) => shown(s.element));
  const last = lastFocused.get(slot);
  const surface = surfaces.find((s) => s.element === last) ?? surfaces[0];
  if (surface) {
    waiting.delete(slot);
    surface.focus();
    return;
  }
  waiting.add(slot);
  slot.focus({ preventScroll: true });
}

/** A container that went to the back: it stops waiting and lets go of the focus and the selection. */
export function releaseDocument(slot: HTMLElement): void {
  waiting.delete(slot);
  const at = document.activeElement;
  if (at instanceof HTMLElement && slot.contains(at)) at.blur();
  const selection = document.getSelection();
  if (selection && selection.rangeCount > 0 && slot.contains(selection.anchorNode))
    selection.removeAllRanges();
}

function focusMayMove(): boolean {
  const at = document.activeElement;
  if (!at || at === document.body) return true;
  if (at.closest(".ql-find-bar, [role='dialog'], [aria-modal='true']")) return false;
  return true;
}

/**
 * Whether an element lies in a tab that is not in front. A viewer's answer to a window-wide request
 * (print) checks it, so a viewer that has not yet heard that its tab went to the back never answers
 * for the document in front.
 */
export function inHiddenTab(element: Element | null | undefined): boolean {
  return !!element?.closest("[data-ql-tab][inert]");
}
