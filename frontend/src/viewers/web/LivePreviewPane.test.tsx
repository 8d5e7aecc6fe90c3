import { afterEach, beforeEach, expect, test } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { OpenDocument } from "../../hostBridge";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { LivePreviewPane } from "./LivePreviewPane";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost({ answers: { open_devtools: null } });
});
afterEach(() => {
  cleanup();
  host.uninstall();
});

const doc = (url: string): OpenDocument => ({
  path: `web:${url}`,
  displayName: url,
  format: "web",
  content: "",
  lossy: false,
  encoding: "UTF-8",
  fingerprint: { mtimeMs: 0, size: 0 },
  web: { kind: "url", url },
});

test("the live tab's trailing button opens the browser view's developer tools", async () => {
  render(<LivePreviewPane doc={doc("http://127.0.0.1:5173/")} />);
  const button = screen.getByRole("button", { name: "Open DevTools" });
  expect(button.textContent).toBe("devtools");
  fireEvent.click(button);
  await host.settle();
  expect(host.callNames()).toEqual(["open_devtools"]);
});
