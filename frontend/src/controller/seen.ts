// Whether the page can be seen, for everything that only moves for the eye: the document is
// visible and the shell has not said that the window is hidden or minimised (a web view may go
// on counting as visible in both cases).
import { windowApi } from "../bridge";
import { FxScheduler } from "../fx";
import { useAppStore } from "../stores/app";

let shellShown = true;
let wired = false;

function update(): void {
  const seen = document.visibilityState !== "hidden" && shellShown;
  if (useAppStore.getState().seen !== seen) useAppStore.getState().patch({ seen });
  FxScheduler.paused = !seen;
}

/** Keeps the app store's `seen` and the page's effects loop in step with the window. */
export async function watchSeen(): Promise<void> {
  if (wired) return;
  wired = true;
  document.addEventListener("visibilitychange", update);
  await windowApi.onShown((shown) => {
    shellShown = shown;
    update();
  });
  update();
}
