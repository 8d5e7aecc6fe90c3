// A file's line endings and byte-order mark on every road a typed change takes to the disk: the real
// editor reports the edit, and the session saves it, autosaves it, keeps it as a draft over a restart or
// writes it under a new name. Each time the bytes are the original with only the typed change.

import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import type { EditorView } from "@codemirror/view";
import { SettingsProvider } from "../SettingsProvider";
import { TextEditor } from "../viewers/text/TextEditor";
import { makeWorld, setUpSessionWorlds, type World } from "../test/sessionWorld";

setUpSessionWorlds();
afterEach(cleanup);

// The editor measures text ranges when timers run; the test page has no layout to measure.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

/** Opens the file in an editor, as its tab does, and types "Z" at the very start. */
function typeAtStart(w: World, path: string) {
  let view: EditorView | null = null;
  const doc = w.doc(path)!;
  render(
    <SettingsProvider>
      <TextEditor
        text={w.store.getEditSnapshot(path) ?? doc.content}
        onChange={(text) => w.session.onTxtChange(path, w.doc(path)!.content, text)}
        onEditorReady={(v) => void (view = v)}
      />
    </SettingsProvider>,
  );
  act(() => view!.dispatch({ changes: { from: 0, insert: "Z" }, userEvent: "input.type" }));
}

const endings = [
  ["LF", "first\nsecond\n"],
  ["CRLF", "first line\r\nsecond line\r\nthird\r\n"],
  ["CR", "first\rsecond\r"],
  ["no line break at the end", "first\r\nlast"],
  ["a byte-order mark", "\uFEFFmarked\r\ntext\r\n"],
] as const;
const roads = ["save", "autosave", "draft after a restart", "save as"] as const;

describe("the bytes written are the original with only the typed change", () => {
  test.each(endings.flatMap(([name, text]) => roads.map((road) => [name, text, road] as const)))(
    "%s, by %s",
    async (_name, text, road) => {
      const path = "/u/file.txt";
      const target = road === "save as" ? "/u/copy.txt" : path;
      const expected = text.startsWith("\uFEFF") ? `\uFEFFZ${text.slice(1)}` : `Z${text}`;
      let w = makeWorld({ [path]: text });
      w.settings.autoSave = road === "autosave";
      w.host.answer("save_file_dialog", target);
      await w.session.open(path);
      typeAtStart(w, path);
      if (road === "draft after a restart") {
        await vi.advanceTimersByTimeAsync(1000); // the draft is written
        const disk = w.disk;
        cleanup();
        w.session.dispose();
        w.host.uninstall();
        w = makeWorld({ [path]: text });
        w.disk.set(path, disk.get(path)!);
        await w.session.open(path);
        expect(w.store.getEditSnapshot(path)).toBe(expected);
      }
      if (road === "autosave") await vi.advanceTimersByTimeAsync(5000);
      else if (road === "save as") await w.session.onSaveAs(w.doc(path)!);
      else await w.session.onSave(w.doc(path)!);
      expect(w.disk.get(target)!.content).toBe(expected);
    },
  );

  test("a file that mixes endings is written with its most common one", async () => {
    const path = "/u/mixed.txt";
    const w = makeWorld({ [path]: "a\r\nb\nc\r\nd" });
    await w.session.open(path);
    typeAtStart(w, path);
    await w.session.onSave(w.doc(path)!);
    expect(w.disk.get(path)!.content).toBe("Za\r\nb\r\nc\r\nd");
  });
});
