import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribeToasts, type Toast } from "../../chrome/toasts";
import { findPagesContainer, printDocxPages, printableDocxHtml } from "./printDocx";

const printHtml = vi.hoisted(() => vi.fn<(html: string) => Promise<boolean>>());
vi.mock("../shared/print", () => ({ printHtml }));
const logError = vi.hoisted(() => vi.fn());
vi.mock("../../diagnostics", () => ({ logError }));

afterEach(() => vi.clearAllMocks());

/** A pages container; each page is given as the markup of its content area. */
function pages(...contents: string[]): HTMLElement {
  const box = document.createElement("div");
  box.className = "paged-editor__pages";
  box.style.padding = "24px";
  box.innerHTML = contents
    .map(
      (c) =>
        `<div class="layout-page" style="box-shadow: 0 1px 3px black; margin: 24px auto"><div class="layout-page-header"></div><div class="layout-page-content">${c}</div><div class="layout-page-footer"></div></div>`,
    )
    .join("");
  return box;
}

function printed(container: HTMLElement) {
  const out = document.createElement("div");
  out.innerHTML = printableDocxHtml(container);
  const box = out.querySelector<HTMLElement>(".paged-editor__pages")!;
  return { box, pages: [...box.querySelectorAll<HTMLElement>(".layout-page")] };
}

describe("printing the laid-out pages", () => {
  it.each([
    ["trailing empty pages are left out", ["One", "Two", " ", ""], 2],
    ["one page always stays", ["", ""], 1],
    ["an empty page between others stays", ["One", "", "Three"], 3],
    ["a page with only a picture stays", ["One", '<img src="data:image/png;base64,AA==">'], 2],
    ["a page with only a rule stays", ["One", "<hr>"], 2],
  ])("%s", (_name, contents, count) => {
    expect(printed(pages(...contents)).pages).toHaveLength(count);
  });

  it("a page whose footer has text is not blank", () => {
    const box = pages("One", "");
    box.querySelectorAll(".layout-page-footer")[1].textContent = "Page 2";
    expect(printed(box).pages).toHaveLength(2);
  });

  it("pages print whole, without shadow, margin or the gap between them, each but the last ending its sheet", () => {
    const screen = pages("One", "Two");
    // How the pages sit on screen: a column of pages with a gap between them.
    Object.assign(screen.style, { display: "flex", flexDirection: "column", gap: "24px" });
    const { box, pages: out } = printed(screen);
    expect([box.style.margin, box.style.padding, box.style.display, box.style.gap]).toEqual([
      "0px",
      "0px",
      "block",
      "0px",
    ]);
    expect(
      out.map((p) => [p.style.boxShadow, p.style.margin, p.style.breakInside, p.style.breakAfter]),
    ).toEqual([
      ["none", "0px", "avoid", "page"],
      ["none", "0px", "avoid", ""],
    ]);
  });

  it.each([
    ["Letter", "816px", "1056px", "size: 816px 1056px;"],
    ["A4", "793.7px", "1122.5px", "size: 793.7px 1122.5px;"],
    ["a page of no known size", "", "", ""],
  ])("prints on sheets of the document's page size: %s", (_name, width, height, size) => {
    const box = pages("One");
    Object.assign(box.querySelector<HTMLElement>(".layout-page")!.style, { width, height });
    const style = document.createElement("div");
    style.innerHTML = printableDocxHtml(box);
    const css = style.querySelector("style")!.textContent!;
    expect(css).toContain(`@page {${size ? ` ${size}` : ""} margin: 0; }`);
    expect(css).toContain("font-variant-ligatures: none");
  });

  it("leaves the pages on screen as they were", () => {
    const box = pages("One", "");
    printableDocxHtml(box);
    expect(box.querySelectorAll(".layout-page")).toHaveLength(2);
    expect(box.style.padding).toBe("24px");
  });

  it.each([
    ["the pages container", '<div class="x"><div class="paged-editor__pages" id="hit"></div></div>'],
    [
      "any paged-editor element",
      '<div class="paged-editor--readonly" id="hit"><div class="layout-page"></div></div>',
    ],
    [
      "the parent of the first page",
      '<div><section id="hit"><div class="layout-page"></div></section></div>',
    ],
  ])("finds %s", (_name, markup) => {
    const root = document.createElement("div");
    root.innerHTML = markup;
    expect(findPagesContainer(root)?.id).toBe("hit");
  });

  it("finds nothing where nothing is laid out", () => {
    expect(findPagesContainer(document.createElement("div"))).toBeNull();
  });
});

describe("the print command", () => {
  const run = async (root: Element) => {
    const toasts: Toast[] = [];
    const stop = subscribeToasts((t) => toasts.push(t));
    await printDocxPages(root);
    stop();
    return { toasts: toasts.map((t) => [t.message, t.kind]), logged: logError.mock.calls };
  };
  const failed = [["Couldn't open print dialog", "error"]];

  it.each([
    ["printing started", () => Promise.resolve(true), [], []],
    ["no printing started", () => Promise.resolve(false), failed, [["print:failed", "docx"]]],
    [
      "the pipeline failing",
      () => Promise.reject(new Error("no host")),
      failed,
      [["print:failed", "docx: no host"]],
    ],
  ])("hands the pages to the print pipeline: %s", async (_name, answer, toasts, logged) => {
    printHtml.mockImplementation(answer);
    const root = document.createElement("div");
    root.append(pages("One", ""));
    expect(await run(root)).toEqual({ toasts, logged });
    const sent = document.createElement("div");
    sent.innerHTML = printHtml.mock.calls[0][0];
    expect(sent.querySelectorAll(".layout-page")).toHaveLength(1);
  });

  it("waits for the whole document to be laid out before it prints", async () => {
    printHtml.mockResolvedValue(true);
    const root = document.createElement("div");
    const box = pages("First page");
    box.setAttribute("data-layout-partial", "");
    root.append(box);
    const printing = run(root);
    await new Promise((r) => setTimeout(r, 0));
    expect(printHtml).not.toHaveBeenCalled();
    box.insertAdjacentHTML("beforeend", pages("Second page").innerHTML);
    box.removeAttribute("data-layout-partial");
    expect(await printing).toEqual({ toasts: [], logged: [] });
    const sent = document.createElement("div");
    sent.innerHTML = printHtml.mock.calls[0][0];
    expect([...sent.querySelectorAll(".layout-page")].map((p) => p.textContent)).toEqual([
      "First page",
      "Second page",
    ]);
  });

  it("without laid-out pages says so and prints nothing", async () => {
    expect(await run(document.createElement("div"))).toEqual({
      toasts: failed,
      logged: [["print:failed", "docx: no rendered pages found"]],
    });
    expect(printHtml).not.toHaveBeenCalled();
  });
});
