import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, makeSandbox, startApp, startDesktop, type App, type Desktop, type Sandbox } from "./harness.ts";

let desktop: Desktop; let sb: Sandbox; let app: App;
before(async () => {
  desktop = await startDesktop();
  sb = makeSandbox();
  const site = join(sb.work, "site");
  mkdirSync(site);
  writeFileSync(join(site, "index.html"), `<!doctype html><html><head><title>Home</title><link rel="stylesheet" href="s.css"></head><body>
<h1 id="h">Home page</h1><p><a id="to2" href="page2.html#intro">to page 2</a></p>
<script src="app.js"></script><script>document.body.dataset.inline = "1";</script>
<div style="height:3000px"></div></body></html>`);
  writeFileSync(join(site, "s.css"), "h1{color:rgb(1,2,3)}");
  writeFileSync(join(site, "app.js"), "document.body.dataset.app = '1';");
  writeFileSync(join(site, "page2.html"), `<!doctype html><body><div style="height:2000px">top</div><h2 id="intro">Intro</h2><div style="height:2000px"></div></body>`);
  app = await startApp(desktop, sb, [join(site, "index.html")]);
});
after(async () => { await app?.stop(); await desktop?.stop(); cleanup(sb); });

test("probe", async () => {
  const d = app.driver;
  await d.waitFor(`return document.querySelector('iframe[title="Interactive HTML preview"]')?.srcdoc.includes('Home page')`, "frame");
  const info = await d.execute(`const f = document.querySelector('iframe[title="Interactive HTML preview"]'); return { len: f.srcdoc.length, ua: navigator.userActivation ? 'yes' : 'no' }`);
  console.log("info", info);
  const el = await d.cmd("POST", "/element", { using: "css selector", value: 'iframe[title="Interactive HTML preview"]' });
  await d.cmd("POST", "/frame", { id: el });
  const inner = await d.execute(`return { inline: document.body.dataset.inline, app: document.body.dataset.app, color: getComputedStyle(document.querySelector('h1')).color, origin: location.origin, href: location.href }`);
  console.log("inner", inner);
  await d.click("#to2");
  await d.cmd("POST", "/frame/parent", {});
  await new Promise((r) => setTimeout(r, 1500));
  const after = await d.execute(`return { addr: document.querySelector('[data-ql-preview-address]')?.textContent, ua: navigator.userActivation?.isActive, blocked: !!document.querySelector('[data-ql-linked-file-prompt]') }`);
  console.log("after", after);
  await d.waitFor(`return document.querySelector('[data-ql-preview-address]')?.textContent.endsWith('page2.html')`, "page2");
  const el2 = await d.cmd("POST", "/element", { using: "css selector", value: 'iframe[title="Interactive HTML preview"]' });
  await d.cmd("POST", "/frame", { id: el2 });
  await new Promise((r) => setTimeout(r, 800));
  console.log("scroll", await d.execute(`return scrollY`));
  await d.cmd("POST", "/frame/parent", {});
  writeFileSync("/tmp/html-probe/shot.png", await d.screenshot());
  assert.ok(true);
});
