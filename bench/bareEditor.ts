// The typing benchmark's reference page: the program's editor (CodeMirror with the extensions a plain
// text document gets) and nothing around it, for a bare WebKitGTK window. bench/typingBursts.mts
// bundles it with esbuild and puts it into bare_webview's blank page through WebDriver.

import { closeBrackets } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches } from "@codemirror/search";
import { EditorState } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  gutter,
  highlightActiveLine,
  keymap,
  rectangularSelection,
} from "@codemirror/view";

declare global {
  interface Window {
    benchEditor(text: string): void;
  }
}

window.benchEditor = (text: string) => {
  document.body.style.margin = "0";
  const host = document.createElement("div");
  host.style.height = "100vh";
  document.body.replaceChildren(host);
  // As the program does for a text with a line too long to keep every aid on.
  const longLine = text.split("\n").some((l) => l.length > 10_000);
  const view = new EditorView({
    parent: host,
    state: EditorState.create({
      doc: text,
      extensions: [
        history(),
        drawSelection(),
        rectangularSelection(),
        crosshairCursor(),
        highlightActiveLine(),
        indentOnInput(),
        longLine ? [] : bracketMatching(),
        closeBrackets(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        longLine ? [] : highlightSelectionMatches(),
        gutter({ class: "cm-lineSelectGutter" }),
        longLine ? [] : EditorView.lineWrapping,
        // The caret in a colour that is not the text's, as the program's is: key_paint counts the text's ink.
        EditorView.theme({ "&": { height: "100%" }, ".cm-cursor": { borderLeftColor: "#b87333" } }),
        keymap.of([...defaultKeymap, ...historyKeymap]),
      ],
    }),
  });
  view.focus();
};
