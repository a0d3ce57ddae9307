// Names of the shell's built-in window commands; kept apart so the frame can use one
// without loading the window module.
export const WINDOW_COMMANDS = {
  show: "window_show",
  unminimize: "window_unminimize",
  setFocus: "window_set_focus",
  minimize: "window_minimize",
  toggleMaximize: "window_toggle_maximize",
  close: "window_close",
  startDragging: "window_start_dragging",
} as const;
