/** Runs the callback after two animation frames, once the current state has been painted; answers a cancel. */
export function afterNextPaint(callback: () => void): () => void {
  let second: number | null = null;
  let first: number | null = requestAnimationFrame(() => {
    first = null;
    second = requestAnimationFrame(() => {
      second = null;
      callback();
    });
  });
  return () => {
    if (first !== null) cancelAnimationFrame(first);
    if (second !== null) cancelAnimationFrame(second);
    first = second = null;
  };
}
