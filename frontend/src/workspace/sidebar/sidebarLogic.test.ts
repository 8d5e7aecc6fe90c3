import { describe, expect, it } from "vitest";
import type { OpenDocument } from "../../hostBridge";
import { sidebarDoc } from "../../test/sidebarFixture";
import {
  dragOutcome,
  dragPicture,
  isNarrowWindow,
  railPointerMove,
  resizeStep,
  sidebarCollapsed,
  sidebarRows,
  storedOpen,
  storedWidth,
  tabMenuEntries,
  type RowPress,
} from "./sidebarLogic";

const doc = sidebarDoc;

describe("the stored width and choice", () => {
  it.each<[string | null, number]>([
    ["1000", 420],
    ["abc", 256],
    [null, 256],
    ["", 256],
    ["Infinity", 256],
    ["100", 224],
    ["300", 300],
  ])("a stored width of %j opens the sidebar %i pixels wide", (raw, width) => {
    expect(storedWidth(raw)).toBe(width);
  });

  it.each<[string | null, number, boolean]>([
    ["0", 1100, true],
    ["1", 600, true],
    [null, 640, true],
    [null, 641, false],
    ["1", 1100, false],
    // A window not shown yet reports no width; it must not leave the sidebar collapsed at 1100 pixels.
    [null, 0, false],
    ["0", 0, true],
  ])("stored %j at %i pixels: collapsed %s", (raw, width, collapsed) => {
    expect(sidebarCollapsed(storedOpen(raw), isNarrowWindow(width))).toBe(collapsed);
  });

  it.each<[number, number | "collapse"]>([
    [150, 224],
    [300, 300],
    [900, 420],
    [81, 224],
    [80, "collapse"],
    [20, "collapse"],
  ])("an edge dragged from 256 to %i pixels gives %j", (x, step) => {
    // The press was on the edge at x = 256 with the sidebar 256 wide.
    expect(resizeStep(256, 256, x)).toBe(step);
  });
});

describe("rows", () => {
  const docs = [doc("/w/alpha.md"), doc("/w/beta.txt"), doc("/w/Notes/gamma.txt"), doc("/w/delta.md")];
  const titleFor = (d: OpenDocument) => d.displayName.replace(/\.\w+$/, "").toUpperCase();
  const paths = (rows: OpenDocument[]) => rows.map((d) => d.path);

  it.each<[string, string[], string, string[]]>([
    ["no pins, no filter", [], "", ["/w/alpha.md", "/w/beta.txt", "/w/Notes/gamma.txt", "/w/delta.md"]],
    [
      "pinned first, each group in tab order",
      ["/w/delta.md", "/w/beta.txt"],
      "",
      ["/w/beta.txt", "/w/delta.md", "/w/alpha.md", "/w/Notes/gamma.txt"],
    ],
    ["a title, in any case", [], "  Alp ", ["/w/alpha.md"]],
    ["a path, lower-cased", [], "notes/", ["/w/Notes/gamma.txt"]],
    ["a filter over pinned rows keeps their order", ["/w/delta.md"], ".md", ["/w/delta.md", "/w/alpha.md"]],
    ["nothing matches", [], "zeta", []],
  ])("%s", (_name, pinned, filter, expected) => {
    expect(paths(sidebarRows(docs, new Set(pinned), filter, titleFor))).toEqual(expected);
  });
});

describe("a tab's menu", () => {
  const labels = (d: OpenDocument, pinned = false) =>
    tabMenuEntries(d, pinned).map((e) => (e === "separator" ? "—" : e.label));

  it.each<[string, OpenDocument, boolean, string[]]>([
    [
      "a file on disk",
      doc("/w/a.md", "md"),
      false,
      [
        "Open",
        "Close",
        "Close all",
        "Pin",
        "—",
        "Copy Path",
        "Copy Relative Path",
        "Copy File Name",
        "Copy Folder Path",
        "Copy Breadcrumbs Path",
        "—",
        "Reveal in File Explorer",
      ],
    ],
    ["an untitled draft", doc("untitled:1", "txt"), false, ["Open", "Close", "Close all", "—", "Copy Path"]],
    [
      "a live web page",
      doc("web:1", "web", { web: { kind: "url", url: "https://example.org/" } }),
      false,
      ["Open", "Close", "Close all", "—", "Copy URL"],
    ],
  ])("%s", (_name, d, pinned, expected) => {
    expect(labels(d, pinned)).toEqual(expected);
  });

  it("offers Unpin for a pinned file", () => {
    expect(labels(doc("/w/a.md"), true)).toContain("Unpin");
  });
});

describe("dragging a row", () => {
  const pinned = new Set(["/w/p1", "/w/p2"]);
  const press: RowPress = { fromPath: "/w/a", x: 100, y: 100 };
  const row = (path: string, top = 200) => ({ path, top, height: 32 });

  it.each<[string, RowPress, number, number, ReturnType<typeof row> | null, boolean, string | null, string]>([
    ["7 pixels is a click", press, 107, 100, row("/w/b"), false, null, "before"],
    ["8 pixels is still a click", press, 100, 108, row("/w/b"), false, null, "before"],
    ["9 pixels is a drag", press, 109, 100, row("/w/b", 80), true, "/w/b", "after"],
    ["diagonal distance counts", press, 107, 107, row("/w/b", 100), true, "/w/b", "before"],
    ["above the middle drops before", press, 100, 215, row("/w/b"), true, "/w/b", "before"],
    ["below the middle drops after", press, 100, 217, row("/w/b"), true, "/w/b", "after"],
    ["over itself, no target", press, 100, 130, row("/w/a", 120), true, null, "before"],
    ["over nothing, no target", press, 100, 130, null, true, null, "before"],
    ["unpinned onto pinned is refused", press, 100, 210, row("/w/p1"), true, null, "before"],
    [
      "pinned onto unpinned is refused",
      { ...press, fromPath: "/w/p1" },
      100,
      210,
      row("/w/b"),
      true,
      null,
      "before",
    ],
    [
      "pinned onto pinned is allowed",
      { ...press, fromPath: "/w/p1" },
      100,
      210,
      row("/w/p2"),
      true,
      "/w/p2",
      "before",
    ],
  ])("%s", (_name, p, x, y, under, dragging, toPath, position) => {
    expect(dragPicture(p, x, y, under, pinned)).toEqual({ dragging, toPath, position });
  });

  it.each([
    ["a click", { dragging: false, toPath: null, position: "before" as const }, false, null, false],
    ["a drop on a row", { dragging: true, toPath: "/w/b", position: "after" as const }, false, "/w/b", true],
    ["a cancelled drag", { dragging: true, toPath: "/w/b", position: "after" as const }, true, null, false],
    ["a drop on nothing", { dragging: true, toPath: null, position: "before" as const }, false, null, true],
  ])("%s: reorders onto %j, swallows the next click: %s", (_name, picture, cancelled, toPath, swallow) => {
    const outcome = dragOutcome(press, picture, cancelled);
    expect(outcome.reorder?.toPath ?? null).toBe(toPath);
    expect(outcome.swallowClick).toBe(swallow);
    if (outcome.reorder)
      expect(outcome.reorder).toEqual({ fromPath: "/w/a", toPath: "/w/b", position: "after" });
  });
});

describe("the rail's close button follows the pointer", () => {
  const rail = { left: 0, top: 0, right: 40, bottom: 600 };
  const shownRow = { left: 0, top: 100, right: 40, bottom: 132 };

  it.each<[string, number, number, string | null, ReturnType<typeof railPointerMove>]>([
    ["inside the row", 20, 110, "/w/a", { kind: "keep" }],
    ["in the bridge towards the button", 60, 96, null, { kind: "keep" }],
    ["on another row within the edge + 2", 42, 150, "/w/b", { kind: "show", path: "/w/b" }],
    ["beyond the edge + 2, even over a row's path", 43, 150, "/w/b", { kind: "hide-soon" }],
    ["below the bridge, off every row", 60, 140, null, { kind: "hide-soon" }],
  ])("%s", (_name, x, y, under, move) => {
    expect(railPointerMove(x, y, shownRow, rail, under)).toEqual(move);
  });

  it.each([
    ["no row", null, rail],
    ["no rail", shownRow, null],
  ])("with %s measured it hides at once", (_name, row, r) => {
    expect(railPointerMove(20, 110, row, r, "/w/a")).toEqual({
      kind: "hide-now",
      reason: "geometry-missing",
    });
  });
});
