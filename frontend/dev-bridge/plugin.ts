import type { Plugin } from "vite";
import { bridgeMiddleware, optionsFromEnv } from "./bridge.mjs";

/** Serve-only plugin: the bridge exists on the dev and preview servers, never in a build. */
export function devBridge(version: string): Plugin {
  return {
    name: "lumetto-dev-bridge",
    apply: "serve",
    configureServer(server) {
      server.middlewares.use(bridgeMiddleware(optionsFromEnv(version)));
    },
    configurePreviewServer(server) {
      server.middlewares.use(bridgeMiddleware(optionsFromEnv(version)));
    },
  };
}
