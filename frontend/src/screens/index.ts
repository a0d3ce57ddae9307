// The app's pages and dialogs: each route and each dialog id names its screen here, one folder
// per page under screens/. Only the first screen (home) is in the main script; every other one
// is a chunk of its own through `lazyScreen` (one line each), loaded while the app is idle.
import { lazyScreen, type DialogTable, type ScreenTable } from "../ui/frame";
import { HomePage } from "./home/HomePage";

export const SCREENS: ScreenTable = {
  home: HomePage,
  discover: lazyScreen(() => import("./discover/DiscoverPage").then((m) => m.DiscoverPage)),
  detail: lazyScreen(() => import("./detail/SkinDetailPage").then((m) => m.SkinDetailPage)),
  effects: lazyScreen(() => import("./effects/EffectsPage").then((m) => m.EffectsPage)),
  doc: lazyScreen(() => import("./doc/DocPage").then((m) => m.DocPage)),
  create: lazyScreen(() => import("./ai/AiStudioPage").then((m) => m.AiStudioPage)),
  library: lazyScreen(() => import("./library/LibraryPage").then((m) => m.LibraryPage)),
  settings: lazyScreen(() => import("./settings/SettingsPage").then((m) => m.SettingsPage)),
  upload: lazyScreen(() => import("./upload/UploadEditorPage").then((m) => m.UploadEditorPage)),
};

export const DIALOGS: DialogTable = {
  login: lazyScreen(() => import("./signin/SignInDialog").then((m) => m.SignInDialog)),
  notice: lazyScreen(() => import("./notice/NoticeDialog").then((m) => m.NoticeDialog)),
  profile: lazyScreen(() => import("./profile/ProfileDialog").then((m) => m.ProfileDialog)),
  support: lazyScreen(() => import("./support/SupportDialog").then((m) => m.SupportDialog)),
  update: lazyScreen(() => import("./update/UpdateDialog").then((m) => m.UpdateDialog)),
};
