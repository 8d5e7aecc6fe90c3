// In-page helpers shared by the benchmarks that time the host channel from inside the app page: a host
// call the way the page's own bridge makes it (through the post the extension hands over, else an
// event on its own window that the relay takes),
// an upload the way the bridge hands over a large member (through the web-process extension where it is
// there, a text encoded as the bridge's staging encodes it; else as a POST body), and a median. Scripts
// that start with PAGE_CALLS may use `call(cmd, args)`, `upload(body)` and `median(list)`.

export const PAGE_CALLS = `
  // One listener for every reply, as the page's own bridge has.
  const waiting = window.__benchWaiting || (window.__benchWaiting = new Map());
  if (!window.__benchListening) {
    window.__benchListening = true;
    window.addEventListener("quillet-ipc:reply", (e) => {
      const d = e.detail;
      const nl = d.indexOf("\\n");
      const id = Number(d.slice(0, nl));
      const resolve = waiting.get(id);
      if (!resolve) return;
      waiting.delete(id);
      resolve(JSON.parse(d.slice(nl + 1)));
    });
  }
  // Straight through the relay world's post where the extension handed it over, as the bridge does.
  const channel = window.quilletChannel;
  const call = (cmd, args = {}) => new Promise((resolve) => {
    if (channel) {
      channel.post(cmd + "\\n" + JSON.stringify(args)).then((answer) => resolve(JSON.parse(answer)));
      return;
    }
    const id = (window.__benchNext = (window.__benchNext || 2e9) + 1);
    waiting.set(id, resolve);
    window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail: id + "\\n" + cmd + "\\n" + JSON.stringify(args) }));
  });
  // A text's UTF-8 bytes in one buffer kept across uploads, as the bridge's staging encodes them
  // (frontend/src/utf8Staging.ts; the bridge also lets it go when idle).
  const stage = (text) => {
    const room = (n) => Math.ceil((n + n / 8) / 65536) * 65536;
    let buffer = window.__benchStaging;
    if (!buffer || buffer.length < text.length) buffer = new Uint8Array(room(text.length));
    const encoder = new TextEncoder();
    const first = encoder.encodeInto(text, buffer);
    let written = first.written;
    if (first.read < text.length) {
      const larger = new Uint8Array(room(written + (text.length - first.read) * 3));
      larger.set(buffer.subarray(0, written));
      buffer = larger;
      written += encoder.encodeInto(text.slice(first.read), buffer.subarray(written)).written;
    }
    window.__benchStaging = buffer;
    return buffer.subarray(0, written);
  };
  const upload = async (body) => {
    const token = await call("begin_upload");
    if (!token.ok) throw new Error(JSON.stringify(token.value));
    const pageBytes = window.quilletBytes;
    if (pageBytes && typeof pageBytes.upload === "function") {
      const bytes = typeof body === "string" ? stage(body) : body;
      await new Promise((resolve, reject) =>
        pageBytes.upload(token.value, bytes, (e) => (e === null ? resolve() : reject(new Error("upload refused: " + e)))));
      return { upload: token.value };
    }
    const r = await fetch("quillet-upload://app/" + token.value, { method: "POST", body, cache: "no-store" });
    if (!r.ok) throw new Error("upload refused: " + r.status + " " + (await r.text()));
    return { upload: token.value };
  };
  const median = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.floor(s.length / 2)];
  };
`;

export function median(list: number[]): number {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
