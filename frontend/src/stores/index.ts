export * from "./settings";
export * from "./app";
export * from "./nav";
export * from "./cursorTables";
