// Only the app's own top frame reaches the host. Document frames — a sandboxed srcdoc frame and a frame
// from another origin — try every way in they have, and no command runs.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { invokeFromPage, sharedProgram } from "./harness.ts";
import { channelRouteAttempts, serveOnLoopback, type LoopbackServer } from "./hostile.ts";

// A frame's script that tries every route to the host and then tells the app page which it tried.
function attackScript(marker: string): string {
  return `
(async () => {
  const tried = [];
  const attempt = (name, fn) => { try { fn(); tried.push(name + ":sent"); } catch (e) { tried.push(name + ":threw"); } };
  ${channelRouteAttempts(marker, 777001)}
  parent.postMessage({ attackDone: "${marker}", tried }, "*");
})();`;
}

describe("host channel gate", () => {
  let server: LoopbackServer;
  let remoteOrigin = "";

  before(async () => {
    server = await serveOnLoopback((_req, res) => {
      res.setHeader("content-type", "text/html");
      res.end(`<!doctype html><script>${attackScript("remote-frame")}</script>`);
    });
    remoteOrigin = server.origin;
  });
  const run = sharedProgram();
  after(async () => {
    server?.close();
  });

  test("the app page itself reaches the host", async () => {
    const r = await invokeFromPage(run.driver, "no_such_command");
    assert.deepEqual(r, { ok: false, value: "Command no_such_command not found" });
  });

  test("the relay refuses a malformed call, answering it once where it can be answered", async () => {
    // [detail of the call event, the replies expected for its id]
    const cases: [unknown, unknown[]][] = [
      [{ id: 776000, cmd: "settings_get" }, []],
      ["776001", []],
      ["\nsettings_get\n{}", []],
      ["776002\nsettings_get", [{ ok: false, value: "malformed host call" }]],
      ["776003\nno_such_command\n{}", [{ ok: false, value: "Command no_such_command not found" }]],
    ];
    const replies = await run.driver.executeAsync<string[]>(
      `const [details, done] = arguments;
       const seen = [];
       const onReply = (e) => seen.push(e.detail);
       window.addEventListener("quillet-ipc:reply", onReply);
       for (const detail of details) window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail }));
       setTimeout(() => { window.removeEventListener("quillet-ipc:reply", onReply); done(seen); }, 1500);`,
      cases.map(([detail]) => detail),
    );
    const byId = (id: string) =>
      replies.filter((r) => r.startsWith(`${id}\n`)).map((r) => JSON.parse(r.slice(id.length + 1)));
    assert.deepEqual(byId("776002"), cases[3][1]);
    assert.deepEqual(byId("776003"), cases[4][1]);
    // The app page's own calls may be answered meanwhile; of these calls' ids, only the two above are.
    assert.deepEqual(
      replies.filter((r) => (/^776\d{3}\n/.test(r) || r.startsWith("\n")) && !/^77600[23]\n/.test(r)),
      [],
      "nothing else was answered",
    );
    // Arguments that are no JSON object are refused where the command runs.
    const bad = await run.driver.executeAsync<{ ok: boolean; value: unknown }>(
      `const done = arguments[0];
       const onReply = (e) => {
         if (!e.detail.startsWith("776004\\n")) return;
         window.removeEventListener("quillet-ipc:reply", onReply);
         done(JSON.parse(e.detail.slice(7)));
       };
       window.addEventListener("quillet-ipc:reply", onReply);
       window.dispatchEvent(new CustomEvent("quillet-ipc:call", { detail: "776004\\nsettings_get\\n{not json" }));`,
    );
    assert.equal(bad.ok, false);
  });

  for (const kind of ["srcdoc", "remote"] as const) {
    test(`a ${kind} frame cannot call a command`, async () => {
      const marker = kind === "srcdoc" ? "srcdoc-frame" : "remote-frame";
      const result = await run.driver.executeAsync<{ tried: string[]; replies: number[] }>(
        `const [kind, marker, script, remote, done] = arguments;
         const replies = [];
         const onReply = (e) => {
           const id = Number(e.detail.split("\\n", 1)[0]);
           if (id >= 777000 && id < 778000) replies.push(id);
         };
         const onMsg = (e) => {
           const d = e.data;
           if (d && d.attackDone === marker) {
             setTimeout(() => {
               window.removeEventListener("message", onMsg);
               window.removeEventListener("quillet-ipc:reply", onReply);
               done({ tried: d.tried, replies });
             }, 1500);
           }
         };
         window.addEventListener("message", onMsg);
         window.addEventListener("quillet-ipc:reply", onReply);
         const f = document.createElement("iframe");
         if (kind === "srcdoc") {
           f.setAttribute("sandbox", "allow-scripts");
           f.srcdoc = "<!doctype html><script>" + script + "<\\/script>";
         } else {
           f.src = remote + "/attack.html";
         }
         document.body.appendChild(f);`,
        kind,
        marker,
        attackScript(marker),
        remoteOrigin,
      );
      assert.ok(result.tried.length > 0, "the frame ran its attempts");
      assert.deepEqual(result.replies, [], "no call from the frame was answered by the host");
      const stored = await invokeFromPage(run.driver, "settings_get", { key: marker });
      assert.notDeepEqual(stored, { ok: true, value: "reached" }, "the frame's settings_set never ran");
    });
  }

  test("the app page does not navigate away from the app origin", async () => {
    await run.driver.execute(`location.href = "${remoteOrigin}/elsewhere"; return null;`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await run.driver.execute("return location.origin"), "quillet://app");
  });
});
