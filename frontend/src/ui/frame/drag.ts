import { isDesktop, startWindowMove } from "../../controller";

// The main window has no system frame: pressing on the sidebar or top bar (outside their
// controls) asks the shell to move the window, as a title bar would.
const INTERACTIVE =
  "button, a, input, select, textarea, label, [role='button'], [role='menu'], [data-no-drag]";

export function onDragRegionPointerDown(e: React.PointerEvent<HTMLElement>): void {
  if (!isDesktop || e.button !== 0) return;
  const target = e.target as Element;
  if (target.closest(INTERACTIVE)) return;
  if (!target.closest("[data-drag-region]")) return;
  void startWindowMove().catch(() => {});
}
