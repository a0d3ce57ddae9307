export * from "./envelope";
export * from "./request";
export * from "./endpoints";
export * from "./cache";
export * from "./hooks";
export * from "./image";
