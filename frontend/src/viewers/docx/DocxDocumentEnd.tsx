// The end of a Word document as the pane draws it after the last page: the endnotes, which the
// editor does not lay out, and the comments, whose editor's own panel would take replies and
// deletions that no save writes. Both are shown read-only, as the file has them. An endnote's number
// leads back to its mark on the page; a comment leads to the text it is on.

import type { DocumentEnd, EndComment, EndNote } from "./noteSearch";

export type DocxDocumentEndProps = {
  end: DocumentEnd;
  /** Brings an endnote's mark into view, with the caret after it. */
  onEndnoteMark(note: EndNote): void;
  /** Brings the text a comment is on into view, selected. */
  onCommentText(comment: EndComment): void;
};

/** The id of the element that draws an endnote, for its mark to lead to. */
export const endnoteElementId = (scope: string, id: string) => `${scope}-endnote-${id}`;

export function DocxDocumentEnd({
  end,
  onEndnoteMark,
  onCommentText,
  scope,
}: DocxDocumentEndProps & { scope: string }) {
  const { endnotes, comments } = end;
  if (!endnotes.length && !comments.length) return null;
  return (
    <section className="ql-docx-end" aria-label="End of the document">
      {endnotes.length > 0 && (
        <div className="ql-docx-end-part">
          <h2 className="ql-docx-end-title">Endnotes</h2>
          <ol className="ql-docx-endnotes">
            {endnotes.map((note, n) => (
              <li key={note.id} id={endnoteElementId(scope, note.id)} className="ql-docx-endnote">
                {note.at >= 0 ? (
                  <button
                    type="button"
                    className="ql-docx-end-mark"
                    title="Back to the mark in the text"
                    aria-label={`Endnote ${note.label}: back to its mark`}
                    onClick={() => onEndnoteMark(note)}
                  >
                    {note.label}
                  </button>
                ) : (
                  <span className="ql-docx-end-mark">{note.label}</span>
                )}
                <div className="ql-docx-end-body">
                  {note.paragraphs.map((text, p) => (
                    <p
                      key={p}
                      className="ql-docx-end-para"
                      data-ql-end-kind="endnote"
                      data-ql-end-number={n + 1}
                      data-ql-end-para={p}
                    >
                      {text}
                    </p>
                  ))}
                </div>
              </li>
            ))}
          </ol>
        </div>
      )}
      {comments.length > 0 && (
        <div className="ql-docx-end-part">
          <h2 className="ql-docx-end-title">Comments</h2>
          <ol className="ql-docx-comments">
            {comments.map((c, n) => (
              <li key={`${c.id}:${n}`} className="ql-docx-comment">
                <div className="ql-docx-comment-head">
                  <span className="ql-docx-comment-author">{c.author || c.initials || "Unknown author"}</span>
                  {c.date && <span className="ql-docx-comment-date">{shownDate(c.date)}</span>}
                </div>
                <CommentAnchor comment={c} onShow={onCommentText} />
                {c.paragraphs.map((text, p) => (
                  <p
                    key={p}
                    className="ql-docx-end-para"
                    data-ql-end-kind="comment"
                    data-ql-end-number={n + 1}
                    data-ql-end-para={p}
                  >
                    {text}
                  </p>
                ))}
              </li>
            ))}
          </ol>
        </div>
      )}
    </section>
  );
}

/** The text a comment is on, leading to it; a comment on no text says so. */
function CommentAnchor({ comment, onShow }: { comment: EndComment; onShow(comment: EndComment): void }) {
  if (comment.at < 0) return <p className="ql-docx-comment-on">On no particular text</p>;
  return (
    <button
      type="button"
      className="ql-docx-comment-on"
      title="Show the text in the document"
      onClick={() => onShow(comment)}
    >
      {`On “${comment.quote.trim() || "…"}”`}
    </button>
  );
}

/** A comment's time as the reader's own clock and language show it; the file's text where it is no time. */
function shownDate(iso: string): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return iso;
  return new Date(t).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}
