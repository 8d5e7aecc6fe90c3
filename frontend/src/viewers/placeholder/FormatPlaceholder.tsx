// Stand-ins for the viewers that are not part of the program yet. Text formats (Markdown, MDX)
// open in the source editor with their language, so they can be read and edited meanwhile; binary
// formats show a notice.

import type { ReactNode } from "react";
import type { OpenDocument } from "../../hostBridge";
import type { SearchProvider } from "../shared/search";
import { TextEditor } from "../text/TextEditor";

type TextProps = {
  text: string;
  onChange?(text: string): void;
  onSave?(): void;
  registerSearchProvider?(p: SearchProvider | null): void;
  findBar?: ReactNode;
  active?: boolean;
};

export function MarkdownPlaceholder(props: TextProps) {
  return <TextEditor {...props} language="markdown" />;
}

const LABELS: Record<string, string> = {
  pdf: "PDF",
  docx: "Word",
  image: "image",
};

export function BinaryPlaceholder({ doc }: { doc: OpenDocument }) {
  return (
    <div className="flex h-full items-center justify-center p-6" data-ql-placeholder={doc.format}>
      <p className="max-w-md text-center text-sm opacity-80">
        {`The ${LABELS[doc.format] ?? doc.format} viewer is not available in this build yet. “${doc.displayName}” stays open in its tab.`}
      </p>
    </div>
  );
}
