export * from "./envelope";
export * from "./endpoints";
export * from "./cache";
export * from "./hooks";
export * from "./image";
