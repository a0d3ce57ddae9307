// Helpers shared by the command wrappers of every area.
import { isDesktop } from "./env";
import { DesktopOnlyError } from "./errors";
import { listen, type Unlisten } from "./transport";
import type { FileLike } from "./types";

export const noop: Unlisten = () => {};

export function desktopOnly(): Promise<never> {
  return Promise.reject(new DesktopOnlyError());
}

/** Listens inside the shell; outside it the remover does nothing. */
export function on<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!isDesktop) return Promise.resolve(noop);
  return Promise.resolve(listen<T>(event, handler));
}

export async function bytesOf(file: FileLike): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}
