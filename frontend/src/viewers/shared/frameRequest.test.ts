import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { requestFromFrame } from "./frameRequest";

type Answer = { kind: "print-content"; requestId: string; html: string };

function frameWindow(): Window {
  const frame = document.createElement("iframe");
  document.body.append(frame);
  return frame.contentWindow!;
}

let frame: Window;
let other: Window;
let sent: unknown[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  frame = frameWindow();
  other = frameWindow();
  sent = [];
  vi.spyOn(frame, "postMessage").mockImplementation((m: unknown) => void sent.push(m));
});

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

function ask() {
  let settled: { html?: string; error?: string } | null = null;
  const p = requestFromFrame<string>({
    frame,
    message: (requestId) => ({ kind: "print-request", requestId }),
    accept: (data, requestId) => {
      const d = data as Partial<Answer> | null;
      return d?.kind === "print-content" && d.requestId === requestId && typeof d.html === "string"
        ? d.html
        : undefined;
    },
    timeoutMs: 5000,
    timeoutMessage: "frame print timed out",
  }).then(
    (html) => void (settled = { html }),
    (e: Error) => void (settled = { error: e.message }),
  );
  const requestId = (sent[sent.length - 1] as { requestId: string }).requestId;
  return { p, requestId, settled: () => settled };
}

const answer = (from: Window, requestId: string, html = "<p>doc</p>") =>
  window.dispatchEvent(
    new MessageEvent("message", { source: from, data: { kind: "print-content", requestId, html } }),
  );

describe("requestFromFrame", () => {
  it("asks the frame with a fresh id and takes its one answer", async () => {
    const a = ask();
    const b = ask();
    expect(a.requestId).not.toBe(b.requestId);
    answer(frame, a.requestId, "<p>first</p>");
    answer(frame, a.requestId, "<p>second</p>");
    await a.p;
    expect(a.settled()).toEqual({ html: "<p>first</p>" });
    expect(b.settled()).toBeNull();
  });

  const ignored: [string, (id: string) => void][] = [
    ["an answer without a request id of ours", () => answer(frame, "made-up")],
    ["an answer for another request", (id) => answer(frame, `${id}x`)],
    ["an answer from another window", (id) => answer(other, id)],
    ["an answer from this window itself", (id) => answer(window, id)],
    [
      "a message of another kind",
      (id) =>
        window.dispatchEvent(
          new MessageEvent("message", { source: frame, data: { kind: "other", requestId: id } }),
        ),
    ],
  ];

  it.each(ignored)("ignores %s and times out", async (_name, send) => {
    const a = ask();
    send(a.requestId);
    await vi.advanceTimersByTimeAsync(5000);
    await a.p;
    expect(a.settled()).toEqual({ error: "frame print timed out" });
  });

  it("ignores the right answer once it is late", async () => {
    const a = ask();
    await vi.advanceTimersByTimeAsync(5000);
    answer(frame, a.requestId);
    await a.p;
    expect(a.settled()).toEqual({ error: "frame print timed out" });
  });
});
