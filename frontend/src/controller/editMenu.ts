import { windowApi } from "../bridge";
import type { EditMenuLabels } from "../bridge/types";
import { i18n, translate } from "../i18n";

export function editMenuLabels(): EditMenuLabels {
  return {
    cut: translate("edit.cut"),
    copy: translate("edit.copy"),
    paste: translate("edit.paste"),
    delete: translate("edit.delete"),
    selectAll: translate("edit.selectAll"),
  };
}

function pushEditLabels(): void {
  // Without them the menu keeps the web view's own labels; nothing to tell the user.
  windowApi.setEditLabels(editMenuLabels()).catch(() => null);
}

let wired = false;

/** Gives the shell a text field's menu labels in the page's language, now and on each change. */
export function wireEditMenu(): void {
  if (wired) return;
  wired = true;
  pushEditLabels();
  i18n.on("languageChanged", pushEditLabels);
}
