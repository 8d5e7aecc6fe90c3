import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { deferred, installFakeHost, rejection, type FakeHost } from "../../test/fakeHost";
import {
  IN_PLACE_CLEANUP_MS,
  printableCopy,
  printDocument,
  printHtml,
  printImage,
  printShadowHtml,
  runPrintJob,
} from "./print";

const hosts = () => document.querySelectorAll("[data-ql-print-host]");
const active = () => document.body.hasAttribute("data-ql-print-active");

let host: FakeHost;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  host = installFakeHost({ answers: { corvex_logs_write: null } });
});

afterEach(async () => {
  window.dispatchEvent(new Event("afterprint"));
  host.uninstall();
  vi.useRealTimers();
});

/** Lets a job run through its frame waits and host answers. */
async function flush() {
  for (let i = 0; i < 4; i++) {
    await vi.advanceTimersByTimeAsync(20);
    await host.settle();
  }
}

function sentPayload() {
  const calls = host.callsOf("open_print_preview_window");
  return calls[calls.length - 1]?.payload as { html: string; shadowHtml: string | null };
}

describe("runPrintJob", () => {
  it("hands the markup to the preview window and removes its host at once when the window takes it", async () => {
    host.answer("open_print_preview_window", true);
    const job = runPrintJob((h) => {
      h.innerHTML = "<p>hello</p>";
    });
    expect(hosts()).toHaveLength(1);
    expect(active()).toBe(true);
    await flush();
    await expect(job).resolves.toBe(true);
    expect(hosts()).toHaveLength(0);
    expect(active()).toBe(false);
    expect(host.callNames()).not.toContain("print_current_webview");
    const payload = sentPayload();
    expect(payload.html).toContain("<p>hello</p>");
    expect(payload.html).toContain(
      '<style data-ql-print-page-guard="">@page { margin: 0 !important; }</style>',
    );
    expect(payload.shadowHtml).toBeNull();
  });

  it.each([
    ["the window is not taken", false as unknown],
    ["the window cannot be made", rejection("Print preview window creation was interrupted")],
  ])("prints in place when %s", async (_case, answer) => {
    host.answer("open_print_preview_window", answer);
    const printed = deferred<null>();
    host.answer("print_current_webview", () => printed.promise);
    const job = runPrintJob((h) => {
      h.textContent = "x";
    });
    await flush();
    expect(host.callNames()).toContain("print_current_webview");
    // The dialog is still up: the content it prints stays.
    expect(hosts()).toHaveLength(1);
    printed.resolve(null);
    await flush();
    await expect(job).resolves.toBe(true);
    expect(hosts()).toHaveLength(0);
    expect(active()).toBe(false);
  });

  it("answers false and cleans up when the in-place dialog cannot open", async () => {
    host.answer("open_print_preview_window", false);
    host.reject("print_current_webview", { code: "other", message: "print failed" });
    const job = runPrintJob(() => {});
    await flush();
    await expect(job).resolves.toBe(false);
    expect(hosts()).toHaveLength(0);
  });

  it("removes the first job's host when a second starts, and the first's late clean-up spares the second", async () => {
    host.answer("open_print_preview_window", false);
    const first = deferred<null>();
    const second = deferred<null>();
    const answers = [first, second];
    host.answer("print_current_webview", () => answers.shift()!.promise);
    const one = runPrintJob((h) => {
      h.id = "one";
    });
    await flush();
    const two = runPrintJob((h) => {
      h.id = "two";
    });
    expect([...hosts()].map((h) => h.id)).toEqual(["two"]);
    // The first job's answer arrives while the second is on.
    first.resolve(null);
    await flush();
    await expect(one).resolves.toBe(true);
    expect([...hosts()].map((h) => h.id)).toEqual(["two"]);
    expect(active()).toBe(true);
    await flush();
    second.resolve(null);
    await flush();
    await expect(two).resolves.toBe(true);
    expect(hosts()).toHaveLength(0);
    expect(active()).toBe(false);
  });

  it("cleans up once, on the first of afterprint and the time limit", async () => {
    host.answer("open_print_preview_window", false);
    host.answer("print_current_webview", () => new Promise(() => {}));
    void runPrintJob(() => {});
    await flush();
    window.dispatchEvent(new Event("afterprint"));
    expect(hosts()).toHaveLength(0);
    // A later job is not touched by the first one's timer.
    void runPrintJob((h) => {
      h.id = "later";
    });
    await vi.advanceTimersByTimeAsync(IN_PLACE_CLEANUP_MS);
    expect([...hosts()].map((h) => h.id)).toEqual(["later"]);
  });

  it("removes the host after the time limit when no afterprint comes", async () => {
    host.answer("open_print_preview_window", false);
    host.answer("print_current_webview", () => new Promise(() => {}));
    void runPrintJob(() => {});
    await flush();
    await vi.advanceTimersByTimeAsync(IN_PLACE_CLEANUP_MS - 100);
    expect(hosts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(hosts()).toHaveLength(0);
    expect(active()).toBe(false);
  });

  it("passes on a failing fill after removing the host, and asks the host nothing", async () => {
    const job = runPrintJob(async () => {
      throw new Error("render failed");
    });
    await expect(job).rejects.toThrow("render failed");
    expect(hosts()).toHaveLength(0);
    expect(active()).toBe(false);
    expect(host.callNames()).toEqual([]);
  });
});

describe("what the printers put in the host", () => {
  beforeEach(() => host.answer("open_print_preview_window", true));

  it("sanitises printed markup", async () => {
    const job = printHtml(`<p>ok</p><img src="x" onerror="window.__p=1"><script>window.__p=1</script>`);
    await flush();
    await job;
    const { html } = sentPayload();
    expect(html).toContain("<p>ok</p>");
    expect(html).not.toMatch(/onerror|<script/);
  });

  it("puts shadow markup in an open shadow root behind the shadow print style", async () => {
    const job = printShadowHtml(`<style>h1{color:red}</style><h1 onclick="x()">Title</h1>`);
    await flush();
    await job;
    const { html, shadowHtml } = sentPayload();
    expect(html).toContain("@page { margin: 0; }");
    expect(shadowHtml).toMatch(
      /^<style>[\s\S]*:host[\s\S]*<\/style><style>h1\{color:red\}<\/style><h1>Title<\/h1>$/,
    );
  });

  it("prints plain text as text, never as markup", async () => {
    const job = printDocument({ kind: "plain-text", text: "a <b>not bold</b>\n  line 2" });
    await flush();
    await job;
    const doc = new DOMParser().parseFromString(sentPayload().html, "text/html");
    const article = doc.querySelector("article[data-ql-print-document='plain-text']");
    expect(article?.querySelector("pre")?.textContent).toBe("a <b>not bold</b>\n  line 2");
    expect(article?.querySelector("b")).toBeNull();
  });

  it("prints an image across the page once it can be drawn", async () => {
    // The test page never decodes images; the engine's decode is stood in for.
    const decoded = deferred<void>();
    Object.defineProperty(HTMLImageElement.prototype, "decode", {
      configurable: true,
      value: () => decoded.promise,
    });
    onTestFinished(() => void delete (HTMLImageElement.prototype as { decode?: unknown }).decode);
    const job = printImage("data:image/png;base64,AAAA");
    await flush();
    expect(host.callNames()).not.toContain("open_print_preview_window");
    decoded.resolve();
    await flush();
    await job;
    expect(sentPayload().html).toContain(
      '<img style="display:block;width:100%;height:auto;" src="data:image/png;base64,AAAA">',
    );
  });
});

describe("printableCopy", () => {
  const cases: [string, string, string][] = [
    [
      "editing attributes",
      `<div contenteditable="true" spellcheck="false" tabindex="0"><p tabindex="-1">t</p></div>`,
      `<div><p>t</p></div>`,
    ],
    [
      "clipping styles, other styles kept",
      `<div style="height: 40px; max-height: 9px; overflow: auto; color: red;"><pre style="overflow-x: scroll; overflow-y: hidden">c</pre></div>`,
      `<div style="color: red;"><pre>c</pre></div>`,
    ],
    [
      "editor state classes, other classes kept",
      `<div class="ProseMirror ProseMirror-focused"><img class="ProseMirror-selectednode"></div>`,
      `<div class="ProseMirror"><img></div>`,
    ],
  ];
  it.each(cases)("drops %s", (_name, input, output) => {
    const el = document.createElement("div");
    el.innerHTML = input;
    const copy = printableCopy(el.firstElementChild!);
    expect(copy.outerHTML).toBe(output);
    // The live element is untouched.
    expect(el.innerHTML).toBe(input.replace(/'/g, '"'));
  });
});
