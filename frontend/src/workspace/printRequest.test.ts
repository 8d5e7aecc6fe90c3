import { afterEach, describe, expect, test } from "vitest";
import { PageEvent, listenPageEvent } from "../keysAndEvents";
import { askViewerToPrint } from "./printRequest";

let stop: (() => void) | null = null;
afterEach(() => stop?.());

/**
 * A viewer that is drawn from frame `upAt` and answers print requests from frame `answersAt` (never
 * when null); the document in front changes at frame `movesAt`.
 */
async function run(c: { upAt: number; answersAt: number | null; movesAt?: number }) {
  let frame = 0;
  let listening = c.answersAt === 0;
  stop = listenPageEvent(PageEvent.print, (_d, e) => {
    if (listening) e.preventDefault();
  });
  const answer = await askViewerToPrint({
    stillInFront: () => c.movesAt === undefined || frame < c.movesAt,
    viewerUp: () => frame >= c.upAt,
    nextFrame: async () => {
      frame += 1;
      listening = c.answersAt !== null && frame >= c.answersAt;
    },
    frames: 50,
  });
  return { answer, frame };
}

describe("Ctrl+P waits for the viewer in front", () => {
  test.each([
    ["a viewer that is up prints at once", { upAt: 0, answersAt: 0 }, "taken", 0],
    ["a viewer still loading prints once it is up", { upAt: 10, answersAt: 11 }, "taken", 11],
    [
      "a viewer that is up and does not print leaves it to the window",
      { upAt: 3, answersAt: null },
      "declined",
      4,
    ],
    ["a viewer that never comes up prints nothing", { upAt: 1000, answersAt: null }, "unready", 50],
    [
      "another tab in front meanwhile prints nothing",
      { upAt: 1000, answersAt: null, movesAt: 5 },
      "moved",
      5,
    ],
  ] as const)("%s", async (_what, c, answer, frame) => {
    expect(await run(c)).toEqual({ answer, frame });
  });
});
