// The syntax modes of the source editor's languages, with their grammars: a module of its own, loaded
// on first use, so a plain text document's editor starts without parsing them.

import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { markdown } from "@codemirror/lang-markdown";
import { LanguageDescription } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import type { SourceLanguage } from "./sourceFormat";

export function languageExtension(language: SourceLanguage): Extension {
  if (language === "html") return html({ autoCloseTags: true, selfClosingTags: true });
  if (language === "markdown")
    return markdown({
      codeLanguages: [
        LanguageDescription.of({
          name: "javascript",
          alias: ["js", "jsx", "mjs", "cjs"],
          load: async () => javascript({ jsx: true }),
        }),
        LanguageDescription.of({
          name: "typescript",
          alias: ["ts", "tsx"],
          load: async () => javascript({ typescript: true, jsx: true }),
        }),
      ],
    });
  return [];
}
