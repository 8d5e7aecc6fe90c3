import { describe, expect, test } from "vitest";
import { EditorState, TextSelection, AllSelection } from "prosemirror-state";
import type { DecorationSet } from "prosemirror-view";
import { schema } from "@eigenpal/docx-editor-core/prosemirror";
import { NEAR_BLOCKS, createNearSelection, nearBand, type Band } from "./nearSelection";

describe("the band of blocks laid out around the selection", () => {
  test.each<[string, number, number, number, Band | undefined, Band]>([
    ["at the start", 0, 0, 1000, undefined, { first: 0, last: 64 }],
    ["in the middle", 500, 500, 1000, undefined, { first: 436, last: 564 }],
    ["at the end", 999, 999, 1000, undefined, { first: 935, last: 999 }],
    ["over a range", 100, 700, 1000, undefined, { first: 36, last: 764 }],
    ["in a short document", 2, 3, 5, undefined, { first: 0, last: 4 }],
    ["moved a little inside the band", 510, 510, 1000, { first: 436, last: 564 }, { first: 436, last: 564 }],
    ["moved near the band's edge", 560, 560, 1000, { first: 436, last: 564 }, { first: 496, last: 624 }],
    ["moved far", 10, 10, 1000, { first: 436, last: 564 }, { first: 0, last: 74 }],
    [
      "at the start of a band that starts the document",
      1,
      1,
      1000,
      { first: 0, last: 64 },
      { first: 0, last: 64 },
    ],
    [
      "after blocks were removed from under the band",
      3,
      3,
      10,
      { first: 0, last: 64 },
      { first: 0, last: 9 },
    ],
  ])("%s", (_name, from, to, count, was, band) => {
    expect(nearBand(from, to, count, NEAR_BLOCKS, was)).toEqual(band);
  });
});

describe("the blocks marked as near the selection", () => {
  const doc = schema.nodes.doc.create(
    null,
    Array.from({ length: 400 }, (_, i) => schema.nodes.paragraph.create(null, schema.text(`block ${i}`))),
  );
  const startOf = (state: EditorState, index: number) => {
    let pos = 0;
    for (let i = 0; i < index; i++) pos += state.doc.child(i).nodeSize;
    return pos;
  };
  /** The indices of the top-level blocks the plugin decorates. */
  const marked = (state: EditorState) => {
    const plugin = state.plugins[0];
    const set = plugin.props.decorations!.call(plugin, state) as DecorationSet | undefined;
    const starts = new Map<number, number>();
    state.doc.forEach((_n, pos, i) => starts.set(pos, i));
    return (set?.find() ?? []).map((d) => starts.get(d.from));
  };
  const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

  // The first and last blocks always: the browser's typing looks for them.
  test("follow the selection, a typed block included, and cover a selection of everything", () => {
    let state = EditorState.create({ doc, plugins: [createNearSelection()] });
    expect(marked(state)).toEqual([...range(0, 64), ...range(396, 399)]);
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, startOf(state, 300) + 2)));
    expect(marked(state)).toEqual([...range(0, 3), ...range(236, 364), ...range(396, 399)]);
    // A block split off by Enter is laid out like the one it came from.
    state = state.apply(state.tr.split(state.selection.from));
    expect(marked(state)).toContain(301);
    expect(marked(state)).toEqual([...range(0, 3), ...range(236, 364), ...range(397, 400)]);
    state = state.apply(state.tr.setSelection(new AllSelection(state.doc)));
    expect(marked(state)).toEqual(range(0, 400));
  });
});
