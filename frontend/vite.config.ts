import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { devBridge } from "./dev-bridge/plugin.ts";
import { embeddedDocs } from "./docs/plugin.ts";
import pkg from "./package.json" with { type: "json" };

export default defineConfig({
  plugins: [react(), devBridge(pkg.version), embeddedDocs(resolve(import.meta.dirname, "docs"))],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The pages run under a strict content security policy: no inline scripts or styles.
    assetsInlineLimit: 0,
    // One main script read from the program's own embedded assets, never over a network.
    chunkSizeWarningLimit: 1024,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
      },
    },
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    // A limit for a test that hangs, not a speed target: a loaded CI machine renders slowly.
    testTimeout: 30_000,
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    // The same for a hook: a first import of a module graph on a loaded machine.
    hookTimeout: 60_000,
  },
});
