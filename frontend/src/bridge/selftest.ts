// Self-test commands (the walk runs only inside the shell). Their failures are plain texts.
import { invoke } from "./transport";

export const selftestApi = {
  log: (msg: string) => invoke<null>("selftest_log", { msg }),
  report: (report: unknown) => invoke<never>("selftest_report", { report }),
  sleep: (ms: number) => invoke<null>("selftest_sleep", { ms }),
  snapshot: (name: string) => invoke<unknown>("selftest_snapshot", { name }),
  overlayProbe: () => invoke<Record<string, unknown>>("selftest_overlay_probe"),
  native: () =>
    invoke<{
      trayReady: boolean;
      trayRegistered: boolean;
      closeToTray: boolean;
      windows: string[];
      mainVisible: boolean;
    }>("selftest_native"),
  showMain: () => invoke<null>("selftest_show_main"),
  wechatRedirect: () => invoke<boolean>("selftest_wechat_redirect"),
  packFile: () => invoke<Uint8Array>("selftest_pack_file"),
  packName: () => invoke<string | null>("selftest_pack_name"),
  coverFile: () => invoke<Uint8Array>("selftest_cover_file"),
};
