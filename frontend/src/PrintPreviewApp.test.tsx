import { StrictMode } from "react";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost, rejection, type FakeHost } from "./test/fakeHost";
import { forgetTakenPayload, PrintPreviewApp } from "./PrintPreviewApp";

let host: FakeHost;

const WINDOW_ANSWERS = {
  "shell:window.show": null,
  "shell:window.focus": null,
  "shell:window.close": null,
  corvex_logs_write: null,
};

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  forgetTakenPayload();
  host = installFakeHost({ answers: { ...WINDOW_ANSWERS } });
});

afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
  document.body.removeAttribute("data-ql-print-active");
});

async function mount() {
  const view = render(
    <StrictMode>
      <PrintPreviewApp />
    </StrictMode>,
  );
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
      await host.settle();
    });
  }
  return view;
}

const printHost = () => document.body.querySelector<HTMLElement>(":scope > [data-ql-print-host]");

describe("PrintPreviewApp", () => {
  it("takes the payload once, prints it and closes itself when the dialog is done", async () => {
    const dialog = deferred<null>();
    host.answer("take_print_preview_payload", { html: "<p>body text</p>", shadowHtml: "<h1>shadow</h1>" });
    host.answer("print_current_webview", () => dialog.promise);
    const view = await mount();
    expect(screen.getByRole("status").textContent).toBe("Preparing print preview...");
    expect(host.callsOf("take_print_preview_payload")).toHaveLength(1);
    expect(document.querySelectorAll("[data-ql-print-host]")).toHaveLength(1);
    expect(printHost()?.innerHTML).toBe("<p>body text</p>");
    expect(printHost()?.shadowRoot?.innerHTML).toBe("<h1>shadow</h1>");
    expect(document.body.hasAttribute("data-ql-print-active")).toBe(true);
    expect(host.callNames()).toEqual([
      "take_print_preview_payload",
      "shell:window.show",
      "shell:window.focus",
      "print_current_webview",
    ]);
    dialog.resolve(null);
    await act(() => host.settle());
    expect(host.callNames()).toContain("shell:window.close");
    view.unmount();
    expect(printHost()).toBeNull();
  });

  it("stays open with its failure when the print fails, though afterprint follows", async () => {
    host.answer("take_print_preview_payload", { html: "<p>x</p>", shadowHtml: null });
    const dialog = deferred<null>();
    host.answer("print_current_webview", () => dialog.promise);
    const view = await mount();
    expect(printHost()?.shadowRoot).toBeNull();
    window.dispatchEvent(new Event("afterprint"));
    dialog.reject({ code: "other", message: "Error opening file" });
    await act(() => host.settle());
    expect(host.callNames()).not.toContain("shell:window.close");
    expect(screen.getByRole("status").textContent).toBe("Print preview failed: Couldn't open print dialog");
    view.unmount();
  });

  it("lets nothing of a hostile payload run or reach the host", async () => {
    const marker = "ql-print-pwned";
    const act1 = `localStorage.setItem('${marker}','1');window.dispatchEvent(new CustomEvent('quillet-ipc:call',{detail:'999\\nread_document\\n{}'}))`;
    host.answer("take_print_preview_payload", {
      html: `<img src="x" onerror="${act1}"><script>${act1}</script><a href="javascript:${act1}">l</a>`,
      shadowHtml: `<svg onload="${act1}"></svg><iframe srcdoc="<script>${act1}</script>"></iframe>`,
    });
    host.answer("print_current_webview", null);
    const view = await mount();
    const root = printHost()!;
    const all = [...root.querySelectorAll("*"), ...root.shadowRoot!.querySelectorAll("*")];
    expect(all.map((el) => el.localName)).toEqual(["img", "a", "svg"]);
    expect(all.flatMap((el) => [...el.attributes].map((a) => `${a.name}=${a.value}`))).toEqual(["src=x"]);
    expect(localStorage.getItem(marker)).toBeNull();
    expect(host.callNames()).not.toContain("read_document");
    view.unmount();
  });

  it.each([
    [
      "the payload is gone",
      rejection("Print preview payload is unavailable"),
      null,
      "Print preview payload is unavailable",
    ],
    [
      "the dialog cannot open",
      { html: "<p>x</p>", shadowHtml: null },
      rejection({ code: "other", message: "no printer" }),
      "Couldn't open print dialog",
    ],
  ])("shows the failure in the window when %s", async (_name, payload, printAnswer, message) => {
    host.answer("take_print_preview_payload", payload);
    host.answer("print_current_webview", printAnswer);
    const view = await mount();
    expect(screen.getByRole("status").textContent).toBe(`Print preview failed: ${message}`);
    expect(host.callNames()).toContain("shell:window.show");
    expect(host.callNames()).not.toContain("shell:window.close");
    view.unmount();
  });
});
