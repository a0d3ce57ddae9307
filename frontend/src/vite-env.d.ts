/// <reference types="vite/client" />

/** The embedded documents, sanitised at build time (frontend/docs). */
declare module "virtual:docs" {
  export const legal: Record<string, string>;
  export const guide: Record<string, string>;
}
