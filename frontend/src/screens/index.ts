// The app's pages and dialogs: each route and each dialog id names its screen here, one folder
// per page under screens/.
import type { DialogTable, ScreenTable } from "../ui/frame";
import { DiscoverPage } from "./discover/DiscoverPage";
import { DocPage } from "./doc/DocPage";
import { SkinDetailPage } from "./detail/SkinDetailPage";
import { EffectsPage } from "./effects/EffectsPage";
import { HomePage } from "./home/HomePage";
import { NoticeDialog } from "./notice/NoticeDialog";
import { ProfileDialog } from "./profile/ProfileDialog";
import { SignInDialog } from "./signin/SignInDialog";
import { SupportDialog } from "./support/SupportDialog";
import { UpdateDialog } from "./update/UpdateDialog";

export const SCREENS: ScreenTable = {
  home: HomePage,
  discover: DiscoverPage,
  detail: SkinDetailPage,
  effects: EffectsPage,
  doc: DocPage,
};

export const DIALOGS: DialogTable = {
  login: SignInDialog,
  notice: NoticeDialog,
  profile: ProfileDialog,
  support: SupportDialog,
  update: UpdateDialog,
};
