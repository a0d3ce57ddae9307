export * from "./commands";
export * from "./errors";
export * from "./env";
export type * from "./types";
export { ROLE_KEYS } from "./types";
