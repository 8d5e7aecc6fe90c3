// What every searchable viewer hands the find bar, and the one rule for finding matches in a text.

export type FindOptions = { matchCase: boolean; wholeWord: boolean };
export type FindResult = { count: number; activeIndex: number };

export type SearchProvider = {
  kind: "source" | "markdown-preview" | "html-preview" | "pdf" | "docx";
  canReplace: boolean;
  supportsMatchCase: boolean;
  supportsWholeWord: boolean;
  /**
   * A provider that reads its document a part at a time may call `progress` with the matches found
   * so far before it answers.
   */
  find(
    query: string,
    options: FindOptions,
    progress?: (partial: FindResult) => void,
  ): FindResult | Promise<FindResult>;
  next(): FindResult | Promise<FindResult>;
  prev(): FindResult | Promise<FindResult>;
  seek?(index: number): FindResult | Promise<FindResult>;
  replace?(text: string): FindResult | Promise<FindResult>;
  replaceAll?(text: string): FindResult | Promise<FindResult>;
  close(): void;
};

export const NO_MATCH: FindResult = { count: 0, activeIndex: -1 };

export { computeMatches, type Match } from "./matches";
