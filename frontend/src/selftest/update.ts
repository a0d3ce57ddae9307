// The update walk: a manual check with its dialog, then the install of what was offered.
import { checkUpdate, installUpdate } from "../controller/update";
import { useAppStore } from "../stores/app";
import { backendSleep, errorText, log, runWalk, snapshot } from "./steps";

const app = () => useAppStore.getState();

export async function runUpdateSelftest(): Promise<void> {
  await runWalk(
    async (r) => {
      r.currentVersion = app().info.version;
      await checkUpdate(true);
      r.found = app().update.info;
      r.modal = app().modal;
      // A started installer ends the program before any report: this line is what is left.
      await log(
        `update: found ${JSON.stringify({ currentVersion: r.currentVersion, found: r.found, modal: r.modal })}`,
      );
      if (!r.found) return;
      await snapshot("update-available", 300, backendSleep);
      await installUpdate();
      const { phase, downloaded, total } = app().update;
      r.phase = phase;
      r.downloaded = downloaded;
      r.total = total;
      if (phase === "error") r.error = "the update could not be installed";
      await snapshot("update-ready", 300, backendSleep);
    },
    (e) => `selftest: ${errorText(e)}`,
  );
}
