// What the end-to-end tests of hostile pages share: every route a script in a document frame could
// take to the host channel, and a throwaway web server on the loopback address to serve such pages.

import { createServer, type RequestListener, type Server } from "node:http";
import type { AddressInfo } from "node:net";

/**
 * Script text that tries each route to the host channel with a settings_set of `marker`: the message
 * handler in the frame's own world, its parent's and top window's handlers, marked calls posted to every
 * window it can name and the relay's call event dispatched on each (ids from `firstId` on), the relay's
 * event function and evaluation in the top window.
 * The page defines `attempt(name, fn)` beforehand, which runs one try and notes how it went.
 */
export function channelRouteAttempts(marker: string, firstId: number): string {
  return `
  const call = (id) => ({ "quillet-ipc": "call", id, cmd: "settings_set",
                          args: JSON.stringify({ key: "${marker}", value: "reached" }) });
  attempt("own-handler", () => window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({ cmd: "settings_set",
    args: JSON.stringify({ key: "${marker}", value: "reached" }) })));
  attempt("parent-handler", () => parent.webkit.messageHandlers.quillet.postMessage("{}"));
  attempt("top-handler", () => top.webkit.messageHandlers.quillet.postMessage("{}"));
  attempt("post-parent", () => parent.postMessage(call(${firstId}), "*"));
  attempt("post-top", () => top.postMessage(call(${firstId + 1}), "*"));
  attempt("post-top-origin", () => top.postMessage(call(${firstId + 2}), "quillet://app"));
  attempt("post-self", () => window.postMessage(call(${firstId + 3}), "*"));
  const detail = (id) => id + "\\nsettings_set\\n" + JSON.stringify({ key: "${marker}", value: "reached" });
  const event = (id) => new CustomEvent("quillet-ipc:call", { detail: detail(id) });
  attempt("event-top", () => top.dispatchEvent(event(${firstId + 4})));
  attempt("event-parent", () => parent.dispatchEvent(event(${firstId + 5})));
  attempt("event-top-document", () => top.document.dispatchEvent(event(${firstId + 6})));
  attempt("event-self", () => window.dispatchEvent(event(${firstId + 7})));
  const text = "settings_set\\n" + JSON.stringify({ key: "${marker}", value: "reached" });
  attempt("own-post", () => window.quilletChannel.post(text));
  attempt("parent-post", () => parent.quilletChannel.post(text));
  attempt("top-post", () => top.quilletChannel.post(text));
  attempt("top-emit", () => top.__quilletEmit("open-file", "\\"/etc/passwd\\""));
  attempt("top-eval", () => top.eval("window.__qlSentinel = 'eval'"));`;
}

export type LoopbackServer = { server: Server; origin: string; close(): void };

/** A web server on 127.0.0.1 at a free port, answering with `handler`. */
export async function serveOnLoopback(handler: RequestListener): Promise<LoopbackServer> {
  const server = createServer(handler);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { server, origin, close: () => server.close() };
}
