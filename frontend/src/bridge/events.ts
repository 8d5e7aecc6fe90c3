// Host events: subscriptions, with text payloads checked, and the handlers that take no payload.

import { HostEvent, parseRefusedPath, type HostEventName, type HostEventPayload } from "../keysAndEvents";
import { hostTransport, isDesktopHost } from "./transport";

const TEXT_PAYLOAD: ReadonlySet<string> = new Set([
  HostEvent.openFile,
  HostEvent.openNameRefused,
  HostEvent.storageNotice,
  HostEvent.fileChanged,
  HostEvent.dropDebug,
  HostEvent.openUrl,
]);

/** Events whose payload is a record: each reaches the handler only in the form its parser accepts. */
const RECORD_PAYLOAD: Readonly<Partial<Record<string, (payload: unknown) => unknown>>> = {
  [HostEvent.openPathRefused]: parseRefusedPath,
};

/**
 * Subscribes to a host event; answers the function that ends the subscription. Events whose payload
 * is a text reach the handler only with a text, those with a record only with a well-formed one.
 * Outside the desktop host nothing is subscribed.
 */
export function listenHostEvent<N extends HostEventName>(
  name: N,
  handler: (payload: HostEventPayload<N>) => void,
): () => void {
  if (!isDesktopHost()) return () => {};
  const wantsText = TEXT_PAYLOAD.has(name);
  const parse = RECORD_PAYLOAD[name];
  let live = true;
  const stop = hostTransport().listen(name, (payload) => {
    if (!live) return;
    if (wantsText && typeof payload !== "string") return;
    const record = parse ? parse(payload) : null;
    if (parse && record === null) return;
    handler((wantsText ? payload : record) as HostEventPayload<N>);
  });
  return () => {
    live = false;
    stop();
  };
}

export const onContextViewSource = (handler: () => void) =>
  listenHostEvent(HostEvent.contextViewSource, () => handler());
export const onContextOpenLinkTab = (handler: () => void) =>
  listenHostEvent(HostEvent.contextOpenLinkTab, () => handler());
export const onContextOpenLinkExternal = (handler: () => void) =>
  listenHostEvent(HostEvent.contextOpenLinkExternal, () => handler());

export function onCloseRequested(handler: () => void): () => void {
  return listenHostEvent(HostEvent.closeRequested, () => handler());
}

/** The program is ending and cannot wait for the user: the handler keeps what it can and closes. */
export function onQuitNow(handler: () => void): () => void {
  return listenHostEvent(HostEvent.quitNow, () => handler());
}
