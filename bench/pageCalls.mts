// In-page helpers shared by the benchmarks that time the host channel from inside the app page: a host
// call the way the page's own bridge makes it (a marked message to its own window, through the relay),
// an upload the way the bridge hands over a large member (through the web-process extension where it is
// there, else as a POST body), and a median. Scripts that start with
// PAGE_CALLS may use `call(cmd, args)`, `upload(body)` and `median(list)`.

export const PAGE_CALLS = `
  let nextCall = 2e9;
  const call = (cmd, args = {}) => new Promise((resolve) => {
    const id = nextCall++;
    const onMsg = (e) => {
      const d = e.data;
      if (e.source !== window || !d || d["quillet-ipc"] !== "reply" || d.id !== id) return;
      window.removeEventListener("message", onMsg);
      resolve(JSON.parse(d.value));
    };
    window.addEventListener("message", onMsg);
    window.postMessage({ "quillet-ipc": "call", id, cmd, args: JSON.stringify(args) }, location.origin);
  });
  const upload = async (body) => {
    const token = await call("begin_upload");
    if (!token.ok) throw new Error(JSON.stringify(token.value));
    const pageBytes = window.quilletBytes;
    if (pageBytes && typeof pageBytes.upload === "function") {
      const bytes = typeof body === "string" ? new TextEncoder().encode(body) : body;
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
