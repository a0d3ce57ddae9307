// Operations on the page's own window, through the shell's built-in window commands.
// Loaded on first use.
import { invoke } from "./transport";

export const WINDOW_COMMANDS = {
  show: "window_show",
  unminimize: "window_unminimize",
  setFocus: "window_set_focus",
  minimize: "window_minimize",
  toggleMaximize: "window_toggle_maximize",
  close: "window_close",
  startDragging: "window_start_dragging",
} as const;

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
