// The one road from the front end to the host: a small wrapper per host command and shell window
// service, subscriptions to host events, and the error shape every failure takes. Each wrapper also
// says what it answers when the page runs in an ordinary browser (front-end development): a neutral
// value, never a failure, except saving, which refuses.
//
// This module is the face the rest of the front end imports; the wrappers live in bridge/, one
// module per concern.

export * from "./paths";
export {
  HOST_ERROR_CODES,
  INLINE_CONTENT_LIMIT,
  SAVING_NEEDS_DESKTOP,
  invokeCommand,
  isDesktopHost,
  normalizeError,
  setHostTransport,
  type CommandName,
  type HostError,
  type HostErrorCode,
  type HostTransport,
} from "./bridge/transport";
export * from "./bridge/documents";
export * from "./bridge/files";
export * from "./bridge/windows";
export * from "./bridge/library";
export * from "./bridge/updates";
export * from "./bridge/events";
