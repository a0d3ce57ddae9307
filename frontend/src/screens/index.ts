// The app's pages and dialogs: each route and each dialog id names its screen here, one folder
// per page under screens/.
import type { DialogTable, ScreenTable } from "../ui/frame";

export const SCREENS: ScreenTable = {};

export const DIALOGS: DialogTable = {};
