// Printing the page shown. The sanitised copy prints what it shows; a running page is asked for its
// markup as it is now, which the print pipeline sanitises before any app page shows it.

import { requestPrintMarkup } from "../shared/frameRequest";
import { printShadowHtml } from "../shared/print";
import { PRINT_ANSWER_SCHEMAS, ToFrame } from "./htmlFrameProtocol";
import type { LinkMode } from "./links";
import { printableMarkup } from "./printMarkup";

export const PRINT_ANSWER_MS = 5000;

/** Whether the print dialog opened; throws when the page could not be printed at all. */
export async function printHtmlPage(opts: {
  mode: LinkMode;
  printable: string | null;
  frame: Window | null | undefined;
  sessionId: string;
}): Promise<boolean> {
  if (opts.mode === "preview")
    return opts.printable !== null && (await printShadowHtml(printableMarkup(opts.printable)));
  if (!opts.frame) throw new Error("the page is not shown");
  const html = await requestPrintMarkup({
    frame: opts.frame,
    sessionId: opts.sessionId,
    type: ToFrame.print,
    schemas: PRINT_ANSWER_SCHEMAS,
    timeoutMs: PRINT_ANSWER_MS,
    timeoutMessage: "the page did not answer the print request",
  });
  return printShadowHtml(printableMarkup(html));
}
