// The toolbar's symbols, drawn as the program's own line icons rather than as characters: a symbol
// character needs a font that has it, and the fonts a machine happens to have may not (align left
// and right, picture and link showed as empty boxes).

import type { ReactNode } from "react";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      className="ql-docx-icon"
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const lines = (...ys: [number, number, number][]) =>
  ys.map(([y, x1, x2]) => <line key={`${y}-${x1}`} x1={x1} y1={y} x2={x2} y2={y} />);

export const ICONS = {
  outline: <Icon>{lines([4, 3, 13], [8, 3, 13], [12, 3, 13])}</Icon>,
  undo: (
    <Icon>
      <path d="M6 4 3 7l3 3" />
      <path d="M3 7h6.5a3.5 3.5 0 0 1 0 7H7" />
    </Icon>
  ),
  redo: (
    <Icon>
      <path d="m10 4 3 3-3 3" />
      <path d="M13 7H6.5a3.5 3.5 0 0 0 0 7H9" />
    </Icon>
  ),
  dropDown: (
    <Icon>
      <path d="m5 7 3 3 3-3" />
    </Icon>
  ),
  highlight: (
    <Icon>
      <path d="m9.5 3.5 3 3L7 12H4v-3z" />
      <line x1="3" y1="14.5" x2="13" y2="14.5" strokeWidth="2" />
    </Icon>
  ),
  bulletList: (
    <Icon>
      <circle cx="3.5" cy="4.5" r="0.8" fill="currentColor" />
      <circle cx="3.5" cy="8" r="0.8" fill="currentColor" />
      <circle cx="3.5" cy="11.5" r="0.8" fill="currentColor" />
      {lines([4.5, 6.5, 13.5], [8, 6.5, 13.5], [11.5, 6.5, 13.5])}
    </Icon>
  ),
  indent: (
    <Icon>
      {lines([3, 3, 13], [13, 3, 13], [6.5, 8, 13], [9.5, 8, 13])}
      <path d="m3 6 2.5 2L3 10" />
    </Icon>
  ),
  outdent: (
    <Icon>
      {lines([3, 3, 13], [13, 3, 13], [6.5, 8, 13], [9.5, 8, 13])}
      <path d="M5.5 6 3 8l2.5 2" />
    </Icon>
  ),
  alignLeft: <Icon>{lines([3.5, 2.5, 13.5], [6.5, 2.5, 9.5], [9.5, 2.5, 13.5], [12.5, 2.5, 9.5])}</Icon>,
  alignCenter: <Icon>{lines([3.5, 2.5, 13.5], [6.5, 4.5, 11.5], [9.5, 2.5, 13.5], [12.5, 4.5, 11.5])}</Icon>,
  alignRight: <Icon>{lines([3.5, 2.5, 13.5], [6.5, 6.5, 13.5], [9.5, 2.5, 13.5], [12.5, 6.5, 13.5])}</Icon>,
  justify: <Icon>{lines([3.5, 2.5, 13.5], [6.5, 2.5, 13.5], [9.5, 2.5, 13.5], [12.5, 2.5, 13.5])}</Icon>,
  image: (
    <Icon>
      <rect x="2.5" y="3.5" width="11" height="9" rx="1" />
      <circle cx="6" cy="6.5" r="1" />
      <path d="m3 12 3.5-3.5 2.5 2.5 1.5-1.5 2.5 2.5" />
    </Icon>
  ),
  link: (
    <Icon>
      <path d="M7 9a2.5 2.5 0 0 0 3.5 0l2-2a2.5 2.5 0 0 0-3.5-3.5L8 4.5" />
      <path d="M9 7a2.5 2.5 0 0 0-3.5 0l-2 2A2.5 2.5 0 0 0 7 12.5l1-1" />
    </Icon>
  ),
} as const;
