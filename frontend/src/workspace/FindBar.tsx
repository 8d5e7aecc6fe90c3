// The one find bar: it knows nothing about formats and drives whichever search provider it is given.
// Searching waits for a pause in typing; an answer that arrives after a newer change is dropped.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { PageEvent, listenPageEvent, parseFindStepDetail } from "../keysAndEvents";
import { NO_MATCH, type FindResult, type SearchProvider } from "../viewers/shared/search";
import { addFindHistory, useFindHistory } from "./findHistory";
import { BarButton } from "../chrome/Buttons";

/** The pause after the last change of the query or an option before the provider searches. */
export const FIND_DEBOUNCE_MS = 180;

export type FindScope = "current" | "all";

type Search = { provider: SearchProvider; query: string; matchCase: boolean; wholeWord: boolean };
type Fields = {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
  replaceText: string;
  showReplace: boolean;
};

/**
 * What a bar was showing, kept by its owner while the bar is open: a bar mounted again elsewhere (its
 * tab changed) goes on with the same query, options and counter, does not search again when the
 * provider and the search are the ones it already asked for, and shows an answer that was still on
 * its way.
 */
export class FindBarMemory {
  fields: Fields = { query: "", matchCase: false, wholeWord: false, replaceText: "", showReplace: false };
  result: FindResult = NO_MATCH;
  /**
   * Where the caret stood in the query field when the bar went away with the field focused (its tab
   * changed under it while the user typed): the bar mounted again puts it back there, instead of
   * selecting the query, which the next key would replace. A new request to find selects it again.
   */
  private caret: { start: number; end: number; request: number } | null = null;

  keepCaret(field: HTMLInputElement, request: number) {
    const end = field.value.length;
    this.caret = { start: field.selectionStart ?? end, end: field.selectionEnd ?? end, request };
  }

  /** The kept caret, once, when the bar is mounted again for the same request to find. */
  takeCaret(request: number): { start: number; end: number } | null {
    const kept = this.caret;
    this.caret = null;
    return kept && kept.request === request ? kept : null;
  }

  private searched: Search | null = null;
  // Bumped by every change of the search; an answer carrying an older value is dropped.
  private generation = 0;
  private show: ((result: FindResult) => void) | null = null;

  save(fields: Fields) {
    this.fields = fields;
  }

  /** Lets the mounted bar show answers; answers the function that stops it. */
  attach(show: (result: FindResult) => void): () => void {
    this.show = show;
    return () => {
      if (this.show === show) this.show = null;
    };
  }

  /** A new search's generation, or null when it is the one already asked for. */
  begin(search: Search): number | null {
    const s = this.searched;
    if (
      s &&
      s.provider === search.provider &&
      s.query === search.query &&
      s.matchCase === search.matchCase &&
      s.wholeWord === search.wholeWord
    )
      return null;
    return ++this.generation;
  }

  /** Marks a search as asked for once its request goes out. */
  asked(search: Search) {
    this.searched = search;
  }

  latest(): number {
    return this.generation;
  }

  deliver(generation: number, result: FindResult) {
    if (generation !== this.generation) return;
    this.result = result;
    this.show?.(result);
  }
}

export type FindBarProps = {
  provider: SearchProvider;
  onClose(): void;
  initialReplaceMode?: boolean;
  scope?: FindScope;
  onScopeChange?(scope: FindScope): void;
  canCrossDoc?: boolean;
  memory?: FindBarMemory;
  /** Which request to find the bar answers: a bar mounted again for the same one is the same bar moved. */
  request?: number;
};

async function ask(run: () => FindResult | Promise<FindResult>): Promise<FindResult> {
  try {
    const r = await run();
    return { count: r.count, activeIndex: r.activeIndex };
  } catch {
    return NO_MATCH;
  }
}

export function counterText(result: FindResult): string {
  return result.count > 0 ? `${result.activeIndex + 1} / ${result.count}` : "0 / 0";
}

function FindButton(props: Omit<Parameters<typeof BarButton>[0], "className"> & { wide?: boolean }) {
  const { wide, ...rest } = props;
  return <BarButton {...rest} className={`ql-find-button h-6 px-1.5 ${wide ? "" : "min-w-6"}`} />;
}

export function FindBar(props: FindBarProps) {
  const { provider, scope = "current", canCrossDoc = false, request = 0 } = props;
  const [memory] = useState(() => props.memory ?? new FindBarMemory());
  const [query, setQueryState] = useState(memory.fields.query);
  const [matchCase, setMatchCase] = useState(memory.fields.matchCase);
  const [wholeWord, setWholeWord] = useState(memory.fields.wholeWord);
  const [replaceText, setReplaceText] = useState(memory.fields.replaceText);
  const [showReplace, setShowReplace] = useState(
    memory.fields.showReplace || (props.initialReplaceMode ?? false),
  );
  const [result, setResultState] = useState(memory.result);
  const history = useFindHistory();
  const inputRef = useRef<HTMLInputElement | null>(null);
  // The search waiting for the pause in typing, run early by Enter.
  const pendingFind = useRef<(() => void) | null>(null);

  const shown = query ? result : NO_MATCH;
  const replaceShown = showReplace && provider.canReplace;

  // Kept before the browser can deliver the next key: a tab change right after a key press mounts
  // the bar again from what the memory holds.
  useLayoutEffect(() => {
    memory.save({ query, matchCase, wholeWord, replaceText, showReplace });
  }, [memory, query, matchCase, wholeWord, replaceText, showReplace]);
  useEffect(() => memory.attach(setResultState), [memory]);

  // The query field takes the focus on opening (its text selected), and once more after the next
  // frame if a viewer took it back meanwhile. A bar mounted again while the user was typing in it
  // takes the focus back with the caret where it was, in the same task, so no key is lost between.
  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    const kept = memory.takeCaret(request);
    input.focus();
    if (kept) input.setSelectionRange(kept.start, kept.end);
    else input.select();
    const frame = kept
      ? 0
      : requestAnimationFrame(() => {
          if (document.activeElement === input) return;
          input.focus();
          input.select();
        });
    return () => {
      cancelAnimationFrame(frame);
      if (document.activeElement === input) memory.keepCaret(input, request);
    };
  }, [memory, request]);

  useEffect(() => {
    const options = { matchCase, wholeWord };
    const search = { provider, query, ...options };
    const gen = memory.begin(search);
    if (gen === null) return;
    const run = () => {
      pendingFind.current = null;
      memory.asked(search);
      // Counts found so far show while a long document is still read; the answer replaces them.
      const progress = (r: FindResult) => memory.deliver(gen, { count: r.count, activeIndex: r.activeIndex });
      void ask(() => provider.find(query, options, progress)).then((r) => memory.deliver(gen, r));
    };
    if (!query) {
      run();
      return;
    }
    const timer = setTimeout(run, FIND_DEBOUNCE_MS);
    pendingFind.current = () => {
      clearTimeout(timer);
      run();
    };
    return () => {
      clearTimeout(timer);
      if (gen === memory.latest()) pendingFind.current = null;
    };
  }, [memory, provider, query, matchCase, wholeWord]);

  const act = (run: () => FindResult | Promise<FindResult>) => {
    const gen = memory.latest();
    void ask(run).then((r) => memory.deliver(gen, r));
  };

  const step = (dir: -1 | 1) => {
    if (pendingFind.current) {
      // Enter before the pause ends searches now; the first match is the step.
      pendingFind.current();
      return;
    }
    if (!shown.count) return;
    act(() => (dir < 0 ? provider.prev() : provider.next()));
  };
  const stepRef = useRef(step);
  useEffect(() => {
    stepRef.current = step;
  });
  useEffect(
    () => listenPageEvent(PageEvent.findStep, (detail) => stepRef.current(parseFindStepDetail(detail))),
    [],
  );

  const replace = (all: boolean) => {
    const run = all ? provider.replaceAll : provider.replace;
    if (!shown.count || !run) return;
    act(() => run.call(provider, replaceText));
  };

  const onQueryKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    addFindHistory(query);
    step(e.shiftKey ? -1 : 1);
  };
  const onReplaceKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    replace(false);
  };
  const onBarKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    props.onClose();
  };

  const noMatch = shown.count === 0;
  return (
    <div
      className="ql-find-bar flex flex-col gap-1 rounded-lg border border-line bg-panel p-1.5 text-xs text-paper shadow-lg"
      role="search"
      onKeyDown={onBarKey}
    >
      <div className="flex items-center gap-1">
        {provider.canReplace && (
          <FindButton
            label={replaceShown ? "Hide replace field" : "Show replace field"}
            onClick={() => setShowReplace(!replaceShown)}
          >
            {replaceShown ? "▼" : "▶"}
          </FindButton>
        )}
        <input
          ref={inputRef}
          type="text"
          aria-label="Find text"
          placeholder="Find..."
          list="ql-find-history"
          value={query}
          spellCheck={false}
          onChange={(e) => setQueryState(e.target.value)}
          onKeyDown={onQueryKey}
          className="ql-find-input h-6 w-48 min-w-0 rounded border border-line bg-ink px-1.5 text-paper"
        />
        <datalist id="ql-find-history">
          {history.map((h) => (
            <option key={h} value={h} />
          ))}
        </datalist>
        {provider.supportsMatchCase && (
          <FindButton label="Match case" pressed={matchCase} onClick={() => setMatchCase(!matchCase)}>
            Aa
          </FindButton>
        )}
        {provider.supportsWholeWord && (
          <FindButton label="Whole word" pressed={wholeWord} onClick={() => setWholeWord(!wholeWord)}>
            W
          </FindButton>
        )}
        {canCrossDoc && (
          <FindButton
            label={scope === "all" ? "Searching all tabs" : "Search this tab only"}
            title={
              scope === "all"
                ? "Searching all tabs — click to limit to this tab"
                : "Search this tab only — click to search all tabs"
            }
            pressed={scope === "all"}
            onClick={() => props.onScopeChange?.(scope === "all" ? "current" : "all")}
          >
            {scope === "all" ? "all" : "1"}
          </FindButton>
        )}
        <span className="ql-find-count min-w-12 px-1 text-center font-mono text-muted" aria-live="polite">
          {counterText(shown)}
        </span>
        <FindButton label="Previous match" disabled={noMatch} onClick={() => step(-1)}>
          ↑
        </FindButton>
        <FindButton label="Next match" disabled={noMatch} onClick={() => step(1)}>
          ↓
        </FindButton>
        <FindButton label="Close find" onClick={props.onClose}>
          ✕
        </FindButton>
      </div>
      {replaceShown && (
        <div className="flex items-center gap-1">
          <input
            type="text"
            aria-label="Replace with"
            placeholder="Replace with..."
            value={replaceText}
            spellCheck={false}
            onChange={(e) => setReplaceText(e.target.value)}
            onKeyDown={onReplaceKey}
            className="ql-find-input h-6 w-48 min-w-0 rounded border border-line bg-ink px-1.5 text-paper"
          />
          <FindButton
            label="Replace"
            title="Replace current match"
            disabled={noMatch}
            onClick={() => replace(false)}
            wide
          >
            Replace
          </FindButton>
          <FindButton
            label="Replace All"
            title="Replace all matches"
            disabled={noMatch}
            onClick={() => replace(true)}
            wide
          >
            Replace All
          </FindButton>
        </div>
      )}
    </div>
  );
}
