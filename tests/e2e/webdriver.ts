// A small W3C WebDriver client, and what tests ask of the app page through it: that it has started,
// painted or reloaded, a host command called as the page's bridge calls it, host events recorded.

import { setTimeout as delay } from "node:timers/promises";

import { deadline, WAIT_SCALE } from "./processes.ts";

export class WebDriver {
  constructor(
    readonly base: string,
    readonly session: string,
  ) {}

  async cmd(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: unknown };
    if (!res.ok) {
      const v = json.value as { error?: string; message?: string };
      throw new Error(`webdriver ${method} ${path}: ${v?.error}: ${v?.message}`);
    }
    return json.value;
  }

  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd("POST", "/execute/sync", { script, args }) as Promise<T>;
  }

  // `script` gets its arguments and, last, the callback that finishes it.
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd("POST", "/execute/async", { script, args }) as Promise<T>;
  }

  /** Clicks the first element matching a CSS selector, as a user would. */
  async click(selector: string): Promise<void> {
    const found = (await this.cmd("POST", "/element", {
      using: "css selector",
      value: selector,
    })) as Record<string, string>;
    const id = Object.values(found)[0];
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  /** Presses the keys down in order and releases them in reverse (WebDriver key values, e.g. "\uE009" for Control). */
  async pressKeys(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
    });
    await this.cmd("DELETE", "/actions");
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.cmd("GET", "/screenshot")) as string, "base64");
  }

  /** Sets the driver's script and page-load limits, stretched as every other wait is. */
  async setTimeouts(ms: number): Promise<void> {
    await this.cmd("POST", "/timeouts", {
      script: ms * WAIT_SCALE,
      pageLoad: ms * WAIT_SCALE,
      implicit: 0,
    });
  }

  // Polls `script` (a function body returning a value) until it answers truthy.
  async waitFor<T>(script: string, what: string, timeoutMs = 15000): Promise<T> {
    const end = deadline(timeoutMs);
    let last: unknown;
    for (;;) {
      try {
        last = await this.execute(script);
        if (last) return last as T;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
      await delay(100);
    }
  }
}

/**
 * Page script that shows `hook` every host call the page makes, by either road (the extension's post
 * or the relay's call event): `hook(command, argumentText)`, which may answer a function that is then
 * given the call's answer text.
 */
export function spyOnCalls(hook: string): string {
  return `(() => {
    const hook = (${hook});
    const channel = window.quilletChannel;
    if (channel) {
      const post = channel.post;
      channel.post = (text) => {
        const nl = text.indexOf("\\n");
        const answered = hook(text.slice(0, nl), text.slice(nl + 1));
        const sent = post(text);
        return answered ? sent.then((a) => (answered(a), a)) : sent;
      };
    }
    const waiting = new Map();
    window.addEventListener("quillet-ipc:call", (e) => {
      const d = e.detail;
      const a = d.indexOf("\\n");
      const b = d.indexOf("\\n", a + 1);
      const answered = hook(d.slice(a + 1, b < 0 ? undefined : b), b < 0 ? "" : d.slice(b + 1));
      if (answered) waiting.set(d.slice(0, a), answered);
    });
    window.addEventListener("quillet-ipc:reply", (e) => {
      const d = e.detail;
      const id = d.slice(0, d.indexOf("\\n"));
      const answered = waiting.get(id);
      if (!answered) return;
      waiting.delete(id);
      answered(d.slice(id.length + 1));
    });
  })();`;
}

// Calls a host command by the relay's events, the road the page's bridge takes without the extension's
// post (so the tests that call through here keep that road proved), and answers {ok, value}.
export async function invokeFromPage(
  driver: WebDriver,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<{ ok: boolean; value: unknown }> {
  return driver.executeAsync(
    `const [cmd, args, done] = arguments;
     const id = String(1e9 + Math.floor(Math.random() * 1e9));
     const onReply = (e) => {
       const d = e.detail;
       if (typeof d !== "string" || !d.startsWith(id + "\\n")) return;
       window.removeEventListener("quillet-ipc:reply", onReply);
       try { done(JSON.parse(d.slice(id.length + 1))); } catch (err) { done({ ok: false, value: "unparsable reply" }); }
     };
     window.addEventListener("quillet-ipc:reply", onReply);
     window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail: id + "\\n" + cmd + "\\n" + JSON.stringify(args) }));`,
    cmd,
    args,
  );
}

/** Brings the tab of `path` to the front, clicking it again while start-up is still opening tabs. */
export async function activateTab(driver: WebDriver, path: string): Promise<void> {
  await driver.waitFor(
    `const b = [...document.querySelectorAll('[data-ql-tab-path]')].find((x) => x.dataset.qlTabPath === ${JSON.stringify(path)});
     if (!b) return false;
     const active = b.getAttribute('aria-current') === 'page' || b.getAttribute('aria-selected') === 'true';
     if (!active) b.click();
     return active;`,
    `the tab of ${path} in front`,
  );
}

/**
 * Waits until the workspace has started: the saved session is back, the launch paths are open and
 * files handed over by later launches are taken.
 */
export async function waitForPage(driver: WebDriver): Promise<void> {
  await driver.waitFor(
    "return document.querySelector('[data-ql-app][data-ql-started]') !== null",
    "the workspace to start",
    30000,
  );
}

/** Waits until the page's fonts have loaded and what it shows now has been painted. */
export async function painted(driver: WebDriver): Promise<void> {
  await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`,
  );
}

/**
 * Runs `script` (say, to change a stored setting), reloads the page and waits until the new page has
 * started. The old page answers until the new one replaces it, so it is marked and told apart.
 */
export async function reloadPage(driver: WebDriver, script = "", ...args: unknown[]): Promise<void> {
  await driver.execute(`${script};\nwindow.__qlReloading = true;\nlocation.reload();`, ...args);
  await driver.waitFor(
    "return !window.__qlReloading && document.querySelector('[data-ql-app][data-ql-started]') !== null",
    "the reloaded workspace to start",
    30000,
  );
}

// Starts recording the payloads of one host event in the page, the way the page's channel delivers
// them (an event on its own window: the name, a line, then the payload as JSON text); `recordedEvents`
// reads them back.
export async function recordHostEvents(driver: WebDriver, event: string): Promise<void> {
  await driver.execute(
    `const [event] = arguments;
     const store = (window.__qlRecorded ??= {});
     store[event] = [];
     window.addEventListener("quillet-ipc:event", (e) => {
       if (e.detail.startsWith(event + "\\n")) store[event].push(JSON.parse(e.detail.slice(event.length + 1)));
     });`,
    event,
  );
}

export function recordedEvents<T = unknown>(driver: WebDriver, event: string): Promise<T[]> {
  return driver.execute<T[]>("return (window.__qlRecorded || {})[arguments[0]] || [];", event);
}
