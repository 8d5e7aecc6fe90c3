// Mathematics between dollar signs, read by the rule that keeps prose with prices and variables as
// written: a single "$" opens inline math only when a non-blank follows it and a closing "$" comes
// later that has no blank before it and no digit or letter after it ("costs $5 and $10" and "the
// $data reference" stay text). Display math ("$$" on lines of its own) and "$$…$$" inline are read
// as ever.

import { mathFromMarkdown, mathToMarkdown } from "mdast-util-math";
import { math } from "micromark-extension-math";
import type { Processor } from "unified";

type Code = number | null;
type State = (code: Code) => State | undefined;
type Effects = {
  enter(type: string): { type: string };
  exit(type: string): void;
  consume(code: Code): void;
};
type TokenizeContext = { events: [string, { type: string }][] };

const DOLLAR = 36;
const SPACE = 32;

// Below -2 are the parser's line endings; -2 a tab, -1 the spaces a tab stands for.
const isLineEnding = (code: Code) => code !== null && code < -2;
const isBlank = (code: Code) => code === SPACE || (code !== null && code < 0);
const isDigitOrLetter = (code: Code) =>
  code !== null && code >= 0 && /[\p{L}\p{N}]/u.test(String.fromCodePoint(code));

function tokenizeMathText(this: TokenizeContext, effects: Effects, ok: State, nok: State): State {
  let sizeOpen = 0;
  let size = 0;
  let last: Code = null;
  let token: { type: string };

  const start: State = (code) => {
    effects.enter("mathText");
    effects.enter("mathTextSequence");
    return sequenceOpen(code);
  };

  const sequenceOpen: State = (code) => {
    if (code === DOLLAR) {
      effects.consume(code);
      sizeOpen++;
      return sequenceOpen;
    }
    // One dollar sign opens only before something that is not blank.
    if (sizeOpen === 1 && (code === null || isBlank(code))) return nok(code);
    effects.exit("mathTextSequence");
    return between(code);
  };

  const between: State = (code) => {
    if (code === null) return nok(code);
    if (code === DOLLAR) {
      if (sizeOpen === 1 && isBlank(last)) {
        // A dollar sign after a blank closes nothing: it is part of the formula's text.
        effects.enter("mathTextData");
        effects.consume(code);
        last = code;
        return data;
      }
      token = effects.enter("mathTextSequence");
      size = 0;
      return sequenceClose(code);
    }
    if (code === SPACE) {
      effects.enter("space");
      effects.consume(code);
      effects.exit("space");
      last = code;
      return between;
    }
    if (isLineEnding(code)) {
      effects.enter("lineEnding");
      effects.consume(code);
      effects.exit("lineEnding");
      last = code;
      return between;
    }
    effects.enter("mathTextData");
    return data(code);
  };

  const data: State = (code) => {
    if (code === null || code === SPACE || code === DOLLAR || isLineEnding(code)) {
      effects.exit("mathTextData");
      return between(code);
    }
    effects.consume(code);
    last = code;
    return data;
  };

  const sequenceClose: State = (code) => {
    if (code === DOLLAR) {
      effects.consume(code);
      size++;
      return sequenceClose;
    }
    // One dollar sign closes only where no digit or letter follows it.
    if (size === sizeOpen && !(sizeOpen === 1 && isDigitOrLetter(code))) {
      effects.exit("mathTextSequence");
      effects.exit("mathText");
      return ok(code);
    }
    token.type = "mathTextData";
    last = DOLLAR;
    return data(code);
  };

  return start;
}

/** Inline and display math, with single dollar signs read by the rule above. */
export function dollarMathSyntax() {
  const base = math();
  const text = (base.text as unknown as Record<number, Record<string, unknown>>)[DOLLAR];
  return { ...base, text: { [DOLLAR]: { ...text, tokenize: tokenizeMathText } } };
}

/** The unified plugin: remark's math, reading inline math by the rule above. */
export function remarkDollarMath(this: Processor) {
  const data = this.data() as Record<string, unknown[] | undefined>;
  (data.micromarkExtensions ??= []).push(dollarMathSyntax());
  (data.fromMarkdownExtensions ??= []).push(mathFromMarkdown());
  (data.toMarkdownExtensions ??= []).push(mathToMarkdown());
}
