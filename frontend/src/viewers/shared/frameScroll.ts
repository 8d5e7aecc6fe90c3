// Following a "#name" link inside a document frame: the element with that id (or, as pages of old
// have it, that name) scrolls into view; an empty name goes to the top. Shared by the HTML and MDX
// frames' bridges.
//
// `frameScrollToFragment` is shipped into the frames as its source text, so it may use nothing from
// outside its own body: only its arguments.

/* eslint-disable @typescript-eslint/no-explicit-any */
export function frameScrollToFragment(win: any, raw: string): void {
  let name = raw;
  try {
    name = decodeURIComponent(raw);
  } catch {
    // A literal name.
  }
  if (!name) return win.scrollTo(0, 0);
  const doc = win.document;
  const el = doc.getElementById(name) || doc.getElementsByName(name)[0];
  el?.scrollIntoView();
}
/* eslint-enable @typescript-eslint/no-explicit-any */
