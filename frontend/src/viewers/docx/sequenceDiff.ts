// The longest common subsequence of two lists of texts, as the pairs of indices it matches. The
// common head and tail are matched first; what lies between is diffed by Myers' method, with a bound
// on the edit distance past which the middle is taken as changed throughout.

export const MAX_EDIT_DISTANCE = 1000;

/** For each item of `a`, the index of the item of `b` it matches, or -1. */
export function matchSequences(
  a: readonly string[],
  b: readonly string[],
  maxD = MAX_EDIT_DISTANCE,
): number[] {
  const match = new Array<number>(a.length).fill(-1);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) {
    match[head] = head;
    head++;
  }
  let tail = 0;
  while (
    tail < a.length - head &&
    tail < b.length - head &&
    a[a.length - 1 - tail] === b[b.length - 1 - tail]
  ) {
    match[a.length - 1 - tail] = b.length - 1 - tail;
    tail++;
  }
  const n = a.length - head - tail;
  const m = b.length - head - tail;
  if (n && m) for (const [i, j] of myers(a, b, head, n, m, maxD)) match[head + i] = head + j;
  return match;
}

/** Matched pairs of the middle a[off..off+n) and b[off..off+m), or none past the bound. */
function myers(a: readonly string[], b: readonly string[], off: number, n: number, m: number, maxD: number) {
  const max = Math.min(n + m, maxD);
  const size = 2 * max + 1;
  const v = new Int32Array(size + 2);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      const idx = k + max;
      let x = k === -d || (k !== d && v[idx - 1] < v[idx + 1]) ? v[idx + 1] : v[idx - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[off + x] === b[off + y]) {
        x++;
        y++;
      }
      v[idx] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return [];
  // Walk back through the saved frontiers to collect the diagonal moves.
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const vd = trace[d];
    const k = x - y;
    const idx = k + max;
    const prevK = k === -d || (k !== d && vd[idx - 1] < vd[idx + 1]) ? k + 1 : k - 1;
    const prevX = vd[prevK + max];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) pairs.push([--x, --y]);
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0) pairs.push([--x, --y]);
  return pairs.reverse();
}
