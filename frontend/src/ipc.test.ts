import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CHANNEL_EVENTS, invoke, listen } from "./ipc";

// A relay standing in for the host's: it notes each call's detail and answers with `answer(call)`,
// a reply detail of its own making (or nothing).
let calls: string[] = [];
let answer: (detail: string) => string | null = () => null;
const onCall = (e: Event) => {
  const detail = (e as CustomEvent).detail as string;
  calls.push(detail);
  const reply = answer(detail);
  if (reply !== null) window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.reply, { detail: reply }));
};
const idOf = (detail: string) => detail.slice(0, detail.indexOf("\n"));

beforeEach(() => {
  calls = [];
  document.documentElement.setAttribute("data-ql-host", "");
  window.addEventListener(CHANNEL_EVENTS.call, onCall);
});
afterEach(() => {
  window.removeEventListener(CHANNEL_EVENTS.call, onCall);
  document.documentElement.removeAttribute("data-ql-host");
});

describe("the page's host channel", () => {
  it("sends the id, the command and its argument text a line each, and settles on the answer", async () => {
    answer = (d) => `${idOf(d)}\n{"ok":true,"value":{"a":[1,"x\\ny"]}}`;
    await expect(invoke("settings_get", { key: "k\nv" })).resolves.toEqual({ a: [1, "x\ny"] });
    const [, name, args] = calls[0].split("\n");
    expect([name, JSON.parse(args)]).toEqual(["settings_get", { key: "k\nv" }]);
    answer = (d) => `${idOf(d)}\n{"ok":false,"value":{"code":"io","message":"m"}}`;
    await expect(invoke("read_document")).rejects.toEqual({ code: "io", message: "m" });
  });

  it.each([
    ["no answer", "", "host channel returned no answer"],
    ["an answer that is no JSON", "{ok", "host channel returned a malformed answer"],
    ["an answer without ok", '{"value":1}', "host channel returned a malformed answer"],
  ])("rejects %s with a clear error", async (_what, text, error) => {
    answer = (d) => `${idOf(d)}\n${text}`;
    await expect(invoke("settings_get")).rejects.toBe(error);
  });

  it("takes only the reply of the call's own id", async () => {
    answer = (d) => {
      // Replies of other ids and without a line come first; none settles this call.
      for (const detail of ['999999\n{"ok":true,"value":"other"}', idOf(d), 5])
        window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.reply, { detail }));
      return `${idOf(d)}\n{"ok":true,"value":"mine"}`;
    };
    await expect(invoke("settings_get")).resolves.toBe("mine");
  });

  it("refuses a command name with a line break without sending it", async () => {
    await expect(invoke("settings_get\n{}")).rejects.toBe("Command settings_get\n{} not found");
    expect(calls).toEqual([]);
  });

  it("hands an event's payload to its listeners", () => {
    const got: unknown[] = [];
    const off = listen("open-file", (p) => got.push(p));
    for (const detail of ['open-file\n{"path":"/a\\nb"}', 'other\n"x"', "open-file\n{bad", "open-file"])
      window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.event, { detail }));
    off();
    window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.event, { detail: 'open-file\n"late"' }));
    expect(got).toEqual([{ path: "/a\nb" }, null]);
  });
});
