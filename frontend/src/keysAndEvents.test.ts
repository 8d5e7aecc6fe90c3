import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import * as k from "./keysAndEvents";

describe("in-page events", () => {
  it("a cancelable event tells its firer whether a listener took it", () => {
    expect(k.firePageEvent(k.PageEvent.print)).toBe(false);
    const stop = k.listenPageEvent(k.PageEvent.print, (_, e) => e.preventDefault());
    expect(k.firePageEvent(k.PageEvent.print)).toBe(true);
    stop();
    expect(k.firePageEvent(k.PageEvent.print)).toBe(false);
  });

  it("a plain event cannot be cancelled", () => {
    const stop = k.listenPageEvent(k.PageEvent.htmlReload, (_, e) => e.preventDefault());
    expect(k.firePageEvent(k.PageEvent.htmlReload)).toBe(false);
    stop();
  });

  it("custom events carry their detail", () => {
    const seen = vi.fn();
    const stop = k.listenPageEvent(k.PageEvent.findStep, seen);
    k.firePageEvent(k.PageEvent.findStep, { dir: -1 });
    stop();
    expect(seen.mock.calls[0][0]).toEqual({ dir: -1 });
  });

  it.each<[unknown, ReturnType<typeof k.parseOpenUrlTabDetail>]>([
    ["https://x.org", { url: "https://x.org", background: false }],
    [
      { url: "https://x.org", background: true },
      { url: "https://x.org", background: true },
    ],
    [
      { url: "https://x.org", background: "yes" },
      { url: "https://x.org", background: false },
    ],
    ["  ", null],
    [{ url: "" }, null],
    [{ href: "https://x.org" }, null],
    [42, null],
    [null, null],
  ])("open-url-tab detail %j", (detail, parsed) => {
    expect(k.parseOpenUrlTabDetail(detail)).toEqual(parsed);
  });

  it.each<[unknown, -1 | 1]>([
    [{ dir: -1 }, -1],
    [{ dir: -3 }, -1],
    [{ dir: 1 }, 1],
    [{}, 1],
    [null, 1],
  ])("find-step detail %j", (detail, dir) => {
    expect(k.parseFindStepDetail(detail)).toBe(dir);
  });
});

describe("stored values", () => {
  it.each([
    ["ql.draft.untitled:3", false],
    ["ql.draft./home/u/a.txt", true],
    ["ql.filedraft./home/u/a.txt", false],
    ["ql.settings.v1", false],
  ])("%s is a stale draft key: %s", (key, stale) => {
    expect(k.isStaleDraftKey(key)).toBe(stale);
  });

  it("parses the stored records and refuses malformed ones", () => {
    expect(k.parseUpdateCheckRecord('{"checkedAt":1,"state":"current","version":"0.1.48"}')).toEqual({
      checkedAt: 1,
      state: "current",
      version: "0.1.48",
    });
    expect(k.parseUpdateCheckRecord('{"checkedAt":"1","state":"current","version":"x"}')).toBeNull();
    expect(k.parseUpdateCheckRecord('{"checkedAt":1,"state":"stale","version":"x"}')).toBeNull();
    expect(k.parseFileDraftRecord('{"base":"a","text":"b"}')).toEqual({ base: "a", text: "b" });
    expect(k.parseFileDraftRecord("[]")).toBeNull();
    expect(k.parseTextList('["a",1,"b"]')).toEqual(["a", "b"]);
    expect(k.parseTextList(null)).toEqual([]);
  });
});

// Every name is spelled in one module only, so that writers and readers cannot drift apart.
describe("names are spelled once", () => {
  const names = [
    ...Object.values(k.StorageKey),
    ...Object.values(k.PageEvent),
    ...Object.values(k.HostEvent),
    k.DRAFT_KEY_PREFIX,
    k.FILE_DRAFT_KEY_PREFIX,
    k.PRINT_PREVIEW_QUERY_KEY,
  ];

  function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return name === "test" ? [] : sources(path);
      return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  }

  it("no other front-end module writes a key or event name", () => {
    const offenders: string[] = [];
    for (const file of sources(join(__dirname))) {
      if (file.endsWith("keysAndEvents.ts")) continue;
      const text = readFileSync(file, "utf8");
      for (const name of names)
        if (text.includes(`"${name}"`) || text.includes(`'${name}'`) || text.includes(`\`${name}`))
          offenders.push(`${file}: ${name}`);
    }
    expect(offenders).toEqual([]);
  });
});
