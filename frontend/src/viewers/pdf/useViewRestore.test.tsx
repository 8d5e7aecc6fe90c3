import { act, render, renderHook } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { describe, expect, test, vi } from "vitest";
import { RESTORE_TRIES, useViewRestore, type FrameScheduler } from "./useViewRestore";

/** Animation frames that run only when the test says so. */
function manualFrames() {
  let queue: (() => void)[] = [];
  const frames: FrameScheduler = {
    request: (cb) => queue.push(cb),
    cancel: (id) => {
      queue[id - 1] = () => {};
    },
  };
  return {
    frames,
    run(n = 1) {
      for (let i = 0; i < n; i++) {
        const now = queue;
        queue = [];
        act(() => now.forEach((cb) => cb()));
      }
    },
  };
}

function setup(opts: { target?: number; pageCount?: number; reachedOn?: number }) {
  const f = manualFrames();
  let calls = 0;
  const goToPage = vi.fn();
  const isAt = vi.fn(() => ++calls >= (opts.reachedOn ?? Infinity));
  const hook = renderHook(
    (props: { docKey: string | null }) =>
      useViewRestore({
        docKey: props.docKey,
        targetPage: opts.target,
        pageCount: opts.pageCount ?? 10,
        goToPage,
        isAt,
        frames: f.frames,
      }),
    { initialProps: { docKey: "doc" as string | null } },
  );
  return { ...f, hook, goToPage };
}

describe("restoring the stored page", () => {
  test("reports nothing until the stored page is reached", () => {
    const { run, hook, goToPage } = setup({ target: 7, reachedOn: 3 });
    run(2);
    expect(hook.result.current.reporting).toBe(false);
    run(1);
    expect(hook.result.current.reporting).toBe(true);
    expect(goToPage).toHaveBeenCalledWith(7);
  });

  test("a page that is never reached keeps reports held back until the user acts", () => {
    const { run, hook, goToPage } = setup({ target: 7 });
    run(RESTORE_TRIES + 5);
    expect(goToPage).toHaveBeenCalledTimes(RESTORE_TRIES);
    expect(hook.result.current.reporting).toBe(false);
    act(() => hook.result.current.userActed());
    expect(hook.result.current.reporting).toBe(true);
  });

  test("the user acting stops the restore at once", () => {
    const { run, hook, goToPage } = setup({ target: 7 });
    run(1);
    act(() => hook.result.current.userActed());
    run(3);
    expect(goToPage).toHaveBeenCalledTimes(1);
    expect(hook.result.current.reporting).toBe(true);
  });

  test.each([
    ["no stored page", undefined],
    ["page 1", 1],
  ])("with %s reporting starts on the first frame without moving", (_name, target) => {
    const { run, hook, goToPage } = setup({ target });
    expect(hook.result.current.reporting).toBe(false);
    run(1);
    expect(hook.result.current.reporting).toBe(true);
    expect(goToPage).not.toHaveBeenCalled();
  });

  test("a stored page past the end goes to the last page", () => {
    const { run, goToPage } = setup({ target: 40, pageCount: 12, reachedOn: 1 });
    run(1);
    expect(goToPage).toHaveBeenCalledWith(12);
  });

  test("a new document holds reports back again", () => {
    const { run, hook } = setup({ target: 5, reachedOn: 1 });
    run(1);
    expect(hook.result.current.reporting).toBe(true);
    hook.rerender({ docKey: "reloaded" });
    expect(hook.result.current.reporting).toBe(false);
  });

  test("a page the user goes to before the restore has begun is where the view stays", () => {
    // The user's move comes after the document's first render but before its effects have run, as a
    // page typed on a busy machine can.
    const f = manualFrames();
    const goToPage = vi.fn();
    let acted = false;
    function Viewer() {
      const { userActed } = useViewRestore({
        docKey: "doc",
        targetPage: 7,
        pageCount: 10,
        goToPage,
        isAt: () => false,
        frames: f.frames,
      });
      useLayoutEffect(() => {
        if (acted) return;
        acted = true;
        userActed();
      });
      return null;
    }
    render(<Viewer />);
    f.run(3);
    expect(goToPage).not.toHaveBeenCalled();
  });
});
