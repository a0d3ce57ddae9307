// The page's only way to the back end: one module per area of commands.
export * from "./webApi";
export * from "./session";
export * from "./cursor";
export * from "./tryon";
export * from "./fx";
export * from "./windows";
export * from "./wechat";
export * from "./updater";
export * from "./tray";
export * from "./draft";
export * from "./selftest";
export * from "./errors";
export * from "./env";
export type * from "./types";
export { ROLE_KEYS } from "./types";
export type { Unlisten } from "./transport";
