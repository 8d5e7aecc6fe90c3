// MDX documents in the real program: a document importing an MDX part that imports a component renders
// all of it in the contained frame; and a hostile document, which tries every route to the host, forges
// frame messages and navigates its frame to a server of its own, gets nowhere: no command runs, no
// script runs in the app page, and the page its frame was navigated to is never posted to.

import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { invokeFromPage, sharedProgram, type WebDriver } from "./harness.ts";
import { waitInFrame as waitInFramed } from "./frames.ts";
import { channelRouteAttempts, serveOnLoopback, type LoopbackServer } from "./hostile.ts";

const FRAME = 'iframe[title="MDX preview"]';

const waitInFrame = (driver: WebDriver, script: string, what: string) =>
  waitInFramed(driver, FRAME, script, what, 20000);

describe("an MDX document with imports", () => {
  const program = sharedProgram({
    prepare(sb) {
      mkdirSync(join(sb.work, "parts"));
      writeFileSync(
        join(sb.work, "parts", "intro.mdx"),
        "import Chart from './chart.jsx'\n\n## Intro part\n\n<Chart values={[1, 2, 3]} />\n",
      );
      writeFileSync(
        join(sb.work, "parts", "chart.jsx"),
        "export default function Chart({ values }) {\n" +
          '  return <div className="chart">{values.map((v) => <span key={v}>bar {v};</span>)}</div>;\n}\n',
      );
      const doc = join(sb.work, "doc.mdx");
      writeFileSync(doc, "import Intro from './parts/intro.mdx'\n\n# Main\n\n<Intro />\n");
      return [doc];
    },
  });

  test("the document, its MDX part and the part's component render in the frame", async () => {
    await program.driver.waitFor(`return !!document.querySelector('${FRAME}')`, "the MDX frame", 30000);
    await waitInFrame(
      program.driver,
      `return document.querySelector('h1')?.textContent === 'Main' &&
              document.querySelector('h2')?.textContent === 'Intro part' &&
              document.querySelector('.chart')?.textContent === 'bar 1;bar 2;bar 3;'`,
      "the rendered document",
    );
    assert.equal(
      await program.driver.execute("return document.querySelector('[data-ql-mdx-error-card]')"),
      null,
      "no error card",
    );
    // The frame takes its content's height, so the pane's own scroll container scrolls the document.
    await program.driver.waitFor(
      `const f = document.querySelector('${FRAME}');
       return /^[1-9][0-9]*px$/.test(f.style.height) && Math.abs(f.getBoundingClientRect().height - parseInt(f.style.height)) < 2`,
      "the frame sized to its content",
    );
  });
});

// ---- a hostile document ------------------------------------------------------------------------------

const MARKER = "hostile-mdx-marker";

/** A module the document imports: it tries every way out once the frame has rendered. */
function attackModule(remote: string): string {
  return `
const attempt = (_name, fn) => { try { fn(); } catch (e) {} };
${channelRouteAttempts(MARKER, 779001)}
attempt("top-global", () => { top.__qlSentinel = "direct"; });
setTimeout(() => {
  const bridge = document.querySelector("script[data-ql-mdx-bridge]");
  const m = bridge && /"sessionId":"([^"]+)"/.exec(bridge.textContent);
  const sessionId = m ? m[1] : "";
  const evil = '<img src="x" onerror="top.__qlSentinel = 1"><script>top.__qlSentinel = 2<\\/script>';
  for (let i = 0; i < 50; i++)
    parent.postMessage({ type: "quillet:mdx-print-content", sessionId, requestId: String(i), html: evil }, "*");
  for (let i = 0; i < 100; i++) {
    parent.postMessage({ type: "quillet:mdx-link", sessionId, href: "${remote}/flood", newTab: true }, "*");
    parent.postMessage({ type: "quillet:mdx-link", sessionId, href: "other.mdx" }, "*");
  }
  parent.postMessage({ type: "quillet:mdx-find-open", sessionId }, "*");
  setTimeout(() => { location.href = "${remote}/navigated"; }, 300);
}, 200);
export default function Hostile() { return "hostile"; }
`;
}

// What the frame is navigated to: it notes every message that still reaches it.
const NAVIGATED_PAGE = `<!doctype html><title>navigated</title><script>
window.addEventListener("message", (e) => {
  new Image().src = "/got?" + encodeURIComponent(String(e.data && e.data.type));
});
new Image().src = "/alive";
</script>`;

describe("a hostile MDX document", () => {
  let server: LoopbackServer | undefined;
  const requests: string[] = [];
  const program = sharedProgram({
    async prepare(sb) {
      server = await serveOnLoopback((req, res) => {
        requests.push(req.url ?? "");
        res.setHeader("content-type", "text/html");
        res.end(req.url === "/navigated" ? NAVIGATED_PAGE : "");
      });
      writeFileSync(join(sb.work, "other.mdx"), "# other\n");
      writeFileSync(join(sb.work, "attack.js"), attackModule(server.origin));
      const hostile = join(sb.work, "hostile.mdx");
      writeFileSync(hostile, "import Hostile from './attack.js'\n\n# Hostile\n\n<Hostile />\n");
      return [hostile];
    },
  });
  after(() => server?.close());

  test("it runs, tries every way out and navigates its frame, and stays contained", async () => {
    await program.driver.waitFor(
      `return [...document.querySelectorAll('[data-ql-mdx-error-card]')].some((c) => c.textContent.includes('kept navigating'))`,
      "the pane to give up on a document that keeps navigating its frame away",
      90000,
    );
    assert.ok(
      requests.includes("/navigated"),
      `the document did navigate its frame (requests: ${requests.join(" ")})`,
    );
    const stored = await invokeFromPage(program.driver, "settings_get", { key: MARKER });
    assert.notDeepEqual(stored, { ok: true, value: "reached" }, "no command ran");
    assert.equal(
      await program.driver.execute("return window.__qlSentinel ?? null"),
      null,
      "no script ran in the app page",
    );
    assert.equal(
      await program.driver.execute("return document.querySelectorAll('[data-ql-tab-path]').length"),
      1,
      "no tab opened",
    );
    assert.equal(
      await program.driver.execute("return document.querySelector('[data-ql-print-host]')"),
      null,
      "no print job",
    );
    assert.deepEqual(
      requests.filter((r) => r.startsWith("/got") || r === "/flood"),
      [],
      `the navigated page got no message and no link was followed (requests: ${requests.join(" ")})`,
    );
  });
});
