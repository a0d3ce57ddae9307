// Operations on the page's own window, through the shell's built-in window commands.
// Loaded on first use.
import { invoke } from "./transport";
import { WINDOW_COMMANDS } from "./windowNames";

export { WINDOW_COMMANDS };

export async function show(): Promise<void> {
  await invoke(WINDOW_COMMANDS.unminimize);
  await invoke(WINDOW_COMMANDS.show);
  await invoke(WINDOW_COMMANDS.setFocus);
}

export async function minimize(): Promise<void> {
  await invoke(WINDOW_COMMANDS.minimize);
}

export async function toggleMaximize(): Promise<void> {
  await invoke(WINDOW_COMMANDS.toggleMaximize);
}

export async function close(): Promise<void> {
  await invoke(WINDOW_COMMANDS.close);
}
