// Mounts the text editor for a test, with hands on its view, its search provider and what it reports.

import { vi } from "vitest";
import { render } from "@testing-library/react";
import type { EditorView } from "@codemirror/view";
import { SettingsProvider } from "../../SettingsProvider";
import { TextEditor, type TextEditorProps } from "./TextEditor";
import type { SearchProvider } from "../shared/search";

export function mountEditor(props: Partial<TextEditorProps> = {}) {
  let view: EditorView | null = null;
  let provider: SearchProvider | null = null;
  const onChange = vi.fn<(text: string) => void>();
  const all: TextEditorProps = {
    text: "",
    onChange,
    onEditorReady: (v) => void (view = v),
    registerSearchProvider: (p) => void (provider = p),
    ...props,
  };
  const r = render(
    <SettingsProvider>
      <TextEditor {...all} />
    </SettingsProvider>,
  );
  return {
    view: () => view!,
    provider: () => provider!,
    onChange,
    /** The last text the editor reported. */
    last: () => onChange.mock.lastCall?.[0],
    rerender: (p: Partial<TextEditorProps>) =>
      r.rerender(
        <SettingsProvider>
          <TextEditor {...all} {...p} />
        </SettingsProvider>,
      ),
  };
}
