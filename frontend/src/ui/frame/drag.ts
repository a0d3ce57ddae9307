import { isDesktop, startWindowMove, toggleMaximizeWindow } from "../../controller";

// The main window has no system frame: pressing on the sidebar or top bar (outside their
// controls) asks the shell to move the window, as a title bar would.
const INTERACTIVE =
  "button, a, input, select, textarea, label, [role='button'], [role='menu'], [data-no-drag]";

// A second press this soon and this near the first is a double click, which maximizes or
// restores the window as on a title bar. It is told from the presses themselves: the first one
// handed the pointer to the window manager for the move, so the page sees no dblclick.
const DOUBLE_MS = 500;
const DOUBLE_PX = 4;
let lastPress = { t: -Infinity, x: 0, y: 0 };

export function onDragRegionPointerDown(e: React.PointerEvent<HTMLElement>): void {
  if (!isDesktop || e.button !== 0) return;
  const target = e.target as Element;
  if (target.closest(INTERACTIVE)) return;
  if (!target.closest("[data-drag-region]")) return;
  const double =
    e.timeStamp - lastPress.t <= DOUBLE_MS &&
    Math.abs(e.clientX - lastPress.x) <= DOUBLE_PX &&
    Math.abs(e.clientY - lastPress.y) <= DOUBLE_PX;
  if (double) {
    lastPress = { t: -Infinity, x: 0, y: 0 };
    void toggleMaximizeWindow().catch(() => {});
    return;
  }
  lastPress = { t: e.timeStamp, x: e.clientX, y: e.clientY };
  void startWindowMove().catch(() => {});
}
