import { describe, expect, test, vi } from "vitest";
import { createLinkService, destinationPage, type DestinationLookup } from "./linkService";

const doc: DestinationLookup = {
  getDestination: async (name) => (name === "chapter-2" ? [{ num: 12, gen: 0 }, { name: "XYZ" }] : null),
  getPageIndex: async (ref) => {
    if (ref.num === 12) return 4;
    throw new Error("no such page");
  },
};

test.each([
  ["a named destination", "chapter-2", 5],
  ["an unknown name", "missing", null],
  ["an explicit destination with a page reference", [{ num: 12, gen: 0 }, { name: "Fit" }], 5],
  ["an explicit destination with a page index", [2, { name: "Fit" }], 3],
  ["a reference the document cannot resolve", [{ num: 99, gen: 0 }], null],
  ["an empty destination", [], null],
  ["nothing", null, null],
])("destinationPage of %s", async (_name, dest, expected) => {
  expect(await destinationPage(doc, dest)).toBe(expected);
});

function service(page = 3, count = 10) {
  const goToPage = vi.fn();
  const openExternal = vi.fn();
  const links = createLinkService({
    doc: () => doc,
    pageCount: () => count,
    currentPage: () => page,
    goToPage,
    openExternal,
  });
  return { links, goToPage, openExternal };
}

describe("links on a page", () => {
  test.each([
    ["HTTP://example.com/", true],
    ["mailto:a@example.com", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
  ])("a click on %s leaves the program: %s", (url, leaves) => {
    const { links, openExternal } = service();
    const a = document.createElement("a");
    links.addLinkAttributes(a, url);
    expect([a.getAttribute("href"), a.title, a.rel]).toEqual(["#", url, "noopener noreferrer"]);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    a.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(openExternal.mock.calls).toEqual(leaves ? [[url]] : []);
  });

  test("a middle click is taken the same way", () => {
    const { links, openExternal } = service();
    const a = document.createElement("a");
    links.addLinkAttributes(a, "https://example.com/");
    const aux = new MouseEvent("auxclick", { button: 1, cancelable: true });
    a.dispatchEvent(aux);
    expect(aux.defaultPrevented).toBe(true);
    expect(openExternal).toHaveBeenCalledWith("https://example.com/");
  });

  test.each([
    ["NextPage", 3, 4],
    ["PrevPage", 3, 2],
    ["FirstPage", 3, 1],
    ["LastPage", 3, 10],
    ["NextPage", 10, 10],
    ["PrevPage", 1, 1],
  ])("the named action %s from page %d goes to %d", (action, from, to) => {
    const { links, goToPage } = service(from);
    links.executeNamedAction(action);
    expect(goToPage).toHaveBeenCalledWith(to);
  });

  test("other named actions do nothing", () => {
    const { links, goToPage } = service();
    links.executeNamedAction("Print");
    expect(goToPage).not.toHaveBeenCalled();
  });

  test("an internal link goes to its page", async () => {
    const { links, goToPage } = service();
    await links.goToDestination("chapter-2");
    expect(goToPage).toHaveBeenCalledWith(5);
  });
});
