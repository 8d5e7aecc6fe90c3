// The host page's first script, "/boot.js": an ordinary script (not a module) that runs before the
// application loads and paints the window in the last theme's page colour, so the window never
// flashes the default colour. It is generated here so that it reads the storage key the application
// writes, from the one list of keys.

import type { Plugin } from "vite";
import { StorageKey } from "./src/keysAndEvents";

export function bootScriptSource(key: string = StorageKey.lastInk): string {
  return `(function () {
  try {
    var ink = window.localStorage.getItem(${JSON.stringify(key)});
    if (ink && /^#[0-9a-fA-F]{3,8}$/.test(ink)) document.documentElement.style.setProperty("--ql-boot-bg", ink);
  } catch (e) {}
})();
`;
}

const FILE = "boot.js";

export function bootScript(): Plugin {
  return {
    name: "quillet-boot-script",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url !== `/${FILE}`) return next();
        res.setHeader("Content-Type", "text/javascript");
        res.end(bootScriptSource());
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: FILE, source: bootScriptSource() });
    },
  };
}
