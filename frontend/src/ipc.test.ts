import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CHANNEL_EVENTS, PIECE_UNITS, invoke, invokeWithPieces, listen } from "./ipc";
import { piecesOfString } from "./textPieces";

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

// The extension's post standing in for the relay world's: it notes each text and answers with the same
// `answer`, given the text with an id line of its own in front, so both roads share the cases below.
let posted: string[] = [];
const post = (text: string) => {
  posted.push(text);
  const reply = answer(`7\n${text}`);
  return Promise.resolve(reply === null ? undefined : reply.slice(reply.indexOf("\n") + 1));
};
const withPost = (fn: (text: string) => Promise<unknown>) =>
  Object.defineProperty(window, "quilletChannel", { value: { post: fn }, configurable: true });
const withoutPost = () => delete (window as { quilletChannel?: unknown }).quilletChannel;

describe.each([
  ["through the relay's events", () => withoutPost(), () => calls],
  ["through the extension's post", () => withPost(post), () => posted.map((t) => `7\n${t}`)],
])("the page's host channel %s", (_road, road, sent) => {
  beforeEach(() => {
    posted = [];
    road();
  });
  afterEach(() => {
    withoutPost();
  });

  it("sends the command and its argument text a line each, and settles on the answer", async () => {
    answer = (d) => `${idOf(d)}\n{"ok":true,"value":{"a":[1,"x\\ny"]}}`;
    await expect(invoke("settings_get", { key: "k\nv" })).resolves.toEqual({ a: [1, "x\ny"] });
    const [, name, args] = sent()[0].split("\n");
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

  it("refuses a command name with a line break without sending it", async () => {
    await expect(invoke("settings_get\n{}")).rejects.toBe("Command settings_get\n{} not found");
    expect(sent()).toEqual([]);
  });
});

describe("the page's host channel", () => {
  it("takes only the reply of the call's own id", async () => {
    answer = (d) => {
      // Replies of other ids and without a line come first; none settles this call.
      for (const detail of ['999999\n{"ok":true,"value":"other"}', idOf(d), 5])
        window.dispatchEvent(new CustomEvent(CHANNEL_EVENTS.reply, { detail }));
      return `${idOf(d)}\n{"ok":true,"value":"mine"}`;
    };
    await expect(invoke("settings_get")).resolves.toBe("mine");
  });

  it("posts through the extension and sends no event when the post is there", async () => {
    posted = [];
    withPost(post);
    answer = (d) => `${idOf(d)}\n{"ok":true,"value":1}`;
    await expect(invoke("settings_get")).resolves.toBe(1);
    withoutPost();
    expect([posted, calls]).toEqual([["settings_get\n{}"], []]);
  });

  it.each([
    ["a post the engine refuses", () => Promise.reject(new Error("the view is gone"))],
    [
      "a post that throws",
      () => {
        throw new Error("the view is gone");
      },
    ],
  ])("rejects %s with its reason", async (_what, failing) => {
    withPost(failing);
    await expect(invoke("settings_get")).rejects.toBe("the view is gone");
    withoutPost();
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

describe("a command whose text is handed over in pieces", () => {
  const PAIR = "\u{1F600}";
  // Long enough for several pieces, with pairs at every offset so that some fall on a cut.
  const text = ("déjà vu " + PAIR).repeat(Math.ceil((PIECE_UNITS * 2.5) / 10));
  let log: string[] = [];
  let bytes: number[] = [];
  let ended: [string, number, boolean][] = [];
  let failPiece = -1;
  const encoder = new TextEncoder();

  beforeEach(() => {
    log = [];
    bytes = [];
    ended = [];
    failPiece = -1;
    posted = [];
    withPost(post);
    let pieces = 0;
    (window as unknown as { quilletBytes: unknown }).quilletBytes = {
      read: () => {},
      uploadPiece: (token: string, offset: number, piece: Uint8Array) => {
        if (pieces++ === failPiece) throw new Error("no room for a sealed copy");
        log.push(`piece ${token} ${offset}`);
        // The piece is good only while the call lasts: it is copied, as the extension does.
        if (offset !== bytes.length) throw new Error(`offset ${offset} after ${bytes.length}`);
        for (const b of piece) bytes.push(b);
      },
      endUpload: (token: string, total: number, whole: boolean) => {
        log.push("end");
        ended.push([token, total, whole]);
      },
    };
  });
  afterEach(() => {
    withoutPost();
    delete (window as { quilletBytes?: unknown }).quilletBytes;
  });

  const answering = (write: string, token = '"up-1"') =>
    (answer = (d) => {
      const [id, name] = d.split("\n");
      log.push(`call ${name} ${d.split("\n")[2]}`);
      return `${id}\n${name === "begin_upload" ? `{"ok":true,"value":${token}}` : write}`;
    });

  it("starts the command first, hands every piece in order and then says the text is whole", async () => {
    answering('{"ok":true,"value":"UTF-8"}');
    await expect(
      invokeWithPieces("write_document", { path: "/a.txt" }, "content", piecesOfString(text)),
    ).resolves.toBe("UTF-8");
    expect(log[0]).toBe('call begin_upload {"pieces":true}');
    expect(log[1]).toBe('call write_document {"path":"/a.txt","content":{"upload":"up-1"}}');
    expect(log.slice(2, -1).every((l) => l.startsWith("piece up-1 "))).toBe(true);
    expect(log.length).toBeGreaterThan(4);
    expect(log.at(-1)).toBe("end");
    expect(bytes).toEqual([...encoder.encode(text)]);
    expect(ended).toEqual([["up-1", bytes.length, true]]);
  });

  it.each([
    {
      name: "a write held back gives the upload up, and the command's failure is the answer",
      mayFinish: Promise.resolve(false),
      piece: -1,
      rejects: { code: "conflict", message: "held" },
    },
    {
      name: "a piece the page cannot hand over gives the upload up and fails",
      mayFinish: undefined,
      piece: 1,
      rejects: {
        code: "io",
        message: "the content could not be handed to the host: no room for a sealed copy",
      },
    },
  ])("$name", async ({ mayFinish, piece, rejects }) => {
    failPiece = piece;
    answering('{"ok":false,"value":{"code":"conflict","message":"held"}}');
    await expect(
      invokeWithPieces("write_document", { path: "/a.txt" }, "content", piecesOfString(text), mayFinish),
    ).rejects.toEqual(rejects);
    expect(ended).toHaveLength(1);
    expect(ended[0][2]).toBe(false);
  });

  it("sends no command when the host gives no token", async () => {
    answering('{"ok":true,"value":"UTF-8"}', '""');
    await expect(
      invokeWithPieces("write_document", { path: "/a.txt" }, "content", piecesOfString("x")),
    ).rejects.toMatchObject({ code: "io" });
    expect(log).toEqual(['call begin_upload {"pieces":true}']);
  });
});
