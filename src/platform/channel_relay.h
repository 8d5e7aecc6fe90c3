#pragma once

// The page side of the host channel, apart from the host's code so that the benchmarks' reference
// window can run the very same relay (bench/bare_webview.cpp).

namespace quillet::platform::channel_relay {

// The relay that joins the page to the host. It runs in a script world of its own, injected only into
// the top frame of app-origin pages, so no document frame (sandboxed, srcdoc or remote) can see the
// message handler. The page hands it a call as a DOM event on its own window, and takes replies and
// events the same way: listeners run synchronously, so no hop waits its turn in the task queue. Only
// script with access to the top window's document can dispatch on it, which a frame of another origin
// never has; the app page's own frames are all sandboxed without the app's origin (and a live tab may
// not frame the app), so none is of the app's origin.
// A call's detail is "id\ncommand\narguments"; the host gets "command\narguments" (a short header
// line, then the argument text it decodes only where the command runs, never on its main thread). A
// reply's detail is "id\nanswer", an event's "name\npayload".
// Where the web-process extension is loaded, it hands the page's world of that same top frame a
// function made in this world that posts a call's text ("command\narguments") to the handler and answers
// the engine's promise of the reply, so a call crosses no DOM event either way; the relay's events stay
// for the host's events and for pages without the extension.
inline constexpr const char* kWorld = "quillet-ipc";
inline constexpr const char* kScript = R"JS((() => {
  if (window.top !== window || location.origin !== "quillet://app") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  if (!handler) return;
  const send = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));
  const reply = (id, text) => send("quillet-ipc:reply", id + "\n" + text);
  const failed = (err) => JSON.stringify({ ok: false, value: String((err && err.message) || err) });
  window.addEventListener("quillet-ipc:call", (e) => {
    const d = e.detail;
    if (e.target !== window || typeof d !== "string") return;
    const nl = d.indexOf("\n");
    if (nl < 1) return;
    const id = d.slice(0, nl);
    let sent;
    try {
      sent = handler.postMessage(d.slice(nl + 1));
    } catch (err) {
      reply(id, failed(err));
      return;
    }
    Promise.resolve(sent).then((v) => reply(id, typeof v === "string" ? v : ""), (err) => reply(id, failed(err)));
  });
  window.__quilletEmit = (event, payload) => send("quillet-ipc:event", event + "\n" + payload);
  const mark = () => document.documentElement && document.documentElement.setAttribute("data-ql-host", "");
  if (document.documentElement) mark();
  else document.addEventListener("readystatechange", mark, { once: true });
})();)JS";

// The message handler's name, registered in the relay's world only (the relay's script and the
// extension's post name it as written).
inline constexpr const char* kHandler = "quillet";

} // namespace quillet::platform::channel_relay
