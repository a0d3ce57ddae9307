// The edit walk: reopen one of the user's uploads, change it, save it as a new version, see
// the update badge, then change only its cover and see that no new version comes of it.
import { api } from "../api/endpoints";
import { checkAppliedUpdate } from "../controller/update";
import { translate } from "../i18n";
import type { UploadItem } from "../screens/uploads/myUploads";
import { useAppStore } from "../stores/app";
import { useNavStore, type Route } from "../stores/nav";
import { useSettingsStore } from "../stores/settings";
import {
  $,
  $$,
  backendSleep,
  click,
  drawnPng,
  errorText,
  log,
  markRoot,
  runWalk,
  snapshot,
  textOf,
  typeInto,
  waitUntil,
  zhClock,
  type Report,
} from "./steps";
import {
  dropCover,
  itemNamed,
  myUploads,
  signedIn,
  uncheckPublish,
  watchSendTexts,
} from "./upload";

export const NO_EDITABLE_UPLOAD = "帐号里没有可以编辑的作品";

const app = () => useAppStore.getState();
const go = (route: Route) => useNavStore.getState().go(route);
const snap = (name: string, pause = 900) => snapshot(name, pause, backendSleep);

interface CatalogDetail {
  cursors?: { version?: number; name?: string; coverUrl?: string };
  macList?: { name?: string; url?: string | null }[];
}

/** The upload to edit: a finished one in the catalogue that is not listed, one never sent to
 *  review first. */
export function pickTarget(list: UploadItem[]): UploadItem | null {
  const ok = list.filter(
    (i) =>
      i.status === "done" &&
      i.cursorId !== undefined &&
      i.cursorId !== null &&
      i.cursorId !== "" &&
      i.review !== "listed",
  );
  return ok.find((i) => i.review === "none") ?? ok[0] ?? null;
}

/** The edited name: the old one without an earlier " 改…" ending, then " 改" and the minutes
 *  and seconds of the local time, so each save gives a new name. */
export function editedName(name: string, now = new Date()): string {
  const at = name.indexOf(" 改");
  const base = at >= 0 ? name.slice(0, at) : name;
  return `${base} 改${zhClock(now).slice(3)}`;
}

const versionOf = (d: CatalogDetail) => d.cursors?.version ?? 1;

/** Polls my uploads every second until the item is finished under the given name. */
async function settled(id: UploadItem["id"], name: string): Promise<UploadItem | null> {
  let found: UploadItem | null = null;
  await waitUntil(
    () => !!found && found.status !== "queued" && found.status !== "running" && found.name === name,
    90_000,
    1000,
    async () => {
      found = (await myUploads()).find((i) => i.id === id) ?? null;
    },
  );
  return found;
}

async function openTarget(r: Report): Promise<UploadItem> {
  const target = pickTarget(await myUploads());
  if (!target) throw new Error(NO_EDITABLE_UPLOAD);
  const detail = (await api.detail(String(target.cursorId))) as CatalogDetail;
  r.target = { name: target.name, review: target.review, version: versionOf(detail) };
  await log("1 open");
  go({ name: "library", tab: "uploads" });
  await waitUntil(() => $(".up-mine .up-item") !== null, 15_000);
  await snap("e0-library", 500);
  const tip = translate("up.edit");
  const row = itemNamed(target.name ?? "");
  const buttons = row ? [...row.querySelectorAll<HTMLButtonElement>(".up-acts .icon-btn")] : [];
  const button = buttons.find((b) => b.querySelector("svg") !== null && b.title === tip) ?? null;
  r.editButton = button !== null;
  button?.click();
  await backendSleep(400);
  click(".up-acts.confirm .btn.primary");
  r.opened = await waitUntil(
    () => $(".notice.editing") !== null && $(".tile:not(.empty)") !== null,
    30_000,
  );
  const nav = useNavStore.getState();
  r.routeAfterOpen = JSON.stringify(nav.stack[nav.index].route);
  r.notice = textOf(".notice.editing");
  r.tilesFilled = $$(".tile:not(.empty)").length;
  r.saveLabel = textOf(".editor-f .btn.primary");
  await snap("e1-opened", 600);
  await log("2 change");
  return target;
}

async function changeAndSave(r: Report, target: UploadItem): Promise<UploadItem | null> {
  click('.tile[data-k="help"]');
  await backendSleep(300);
  click(".editor .row .btn.danger");
  await waitUntil(() => $('.tile[data-k="help"].empty') !== null, 5000);
  const name = editedName(target.name ?? "");
  const input = $<HTMLInputElement>(".meta-form input");
  if (input) typeInto(input, name);
  await backendSleep(700);
  r.dirtyStatus = textOf(".editor-f .small:not(.up-agree)");
  const settings = useSettingsStore.getState();
  settings.set({ agreedCreator: false });
  await backendSleep(300);
  r.blockedWithoutAgree = !!$<HTMLButtonElement>(".editor-f .btn.primary")?.disabled;
  settings.set({ agreedCreator: true });
  await backendSleep(300);
  if ($<HTMLInputElement>(".up-publish input")?.checked) {
    uncheckPublish();
    await backendSleep(200);
  }
  click(".editor-f .btn.primary");
  await log("3 wait");
  const after = await settled(target.id, name);
  r.after = after && {
    status: after.status,
    name: after.name,
    cursorId: after.cursorId,
    sameCursor: String(after.cursorId) === String(target.cursorId),
  };
  return after;
}

/** Pretends the skin is applied at this version and lets the applied-update check run. */
async function checkAsApplied(target: UploadItem, version: number): Promise<void> {
  const detail = (await api.detail(String(target.cursorId))) as CatalogDetail;
  const kept = app().status;
  app().patch({
    status: {
      ...kept,
      applied: {
        id: String(target.cursorId),
        name: detail.cursors?.name ?? "",
        cover: detail.cursors?.coverUrl ?? null,
        appliedAt: Date.now(),
        version,
      },
    },
  });
  await checkAppliedUpdate();
}

function restoreStatus(kept: ReturnType<typeof app>["status"]): void {
  app().patch({ status: kept, appliedUpdate: null });
}

async function coverOnly(r: Report, target: UploadItem, name: string, saved: CatalogDetail) {
  const png = await drawnPng(600, 300, "#2fb36f", {
    x: 200,
    y: 75,
    w: 200,
    h: 150,
    fill: "#ffffff",
  });
  const file = new File([png], "cover.png", { type: "image/png" });
  r.coverOnlyFileSize = file.size;
  await dropCover(file, 10_000);
  const coverName = `${name} 封面`;
  const input = $<HTMLInputElement>(".meta-form input");
  if (input) typeInto(input, coverName);
  await backendSleep(700);
  const seen: string[] = [];
  r.coverOnlyProgress = seen;
  const stop = watchSendTexts(seen);
  uncheckPublish();
  click(".editor-f .btn.primary");
  const item = await settled(target.id, coverName);
  stop();
  const detail = (await api.detail(String(target.cursorId))) as CatalogDetail;
  r.coverOnly = {
    status: item?.status ?? null,
    version: versionOf(detail),
    versionUnchanged: versionOf(detail) === versionOf(saved),
    coverChanged: detail.cursors?.coverUrl !== saved.cursors?.coverUrl,
    cover: detail.cursors?.coverUrl ?? null,
  };
}

export async function runEditSelftest(): Promise<void> {
  const agreed = useSettingsStore.getState().agreedCreator;
  await runWalk(
    async (r) => {
      markRoot();
      r.signedIn = await signedIn();
      const target = await openTarget(r);
      const after = await changeAndSave(r, target);
      const saved = (await api.detail(String(target.cursorId))) as CatalogDetail;
      r.newVersion = versionOf(saved);
      r.helpGone = !(saved.macList ?? []).some((s) => s.name?.includes("帮助") && !!s.url);
      await snap("e2-saved", 800);
      await log("4 update badge");

      const kept = app().status;
      await checkAsApplied(
        target,
        saved.cursors?.version !== undefined ? saved.cursors.version - 1 : 1,
      );
      r.appliedUpdate = app().appliedUpdate;
      r.badge = await waitUntil(() => $(".cur-update") !== null, 5000);
      await snap("e3-update-badge", 600);
      restoreStatus(kept);
      await log("5 cover only");

      await coverOnly(r, target, after?.name ?? editedName(target.name ?? ""), saved);
      await checkAsApplied(target, versionOf(saved));
      r.coverOnlyAppliedUpdate = app().appliedUpdate;
      restoreStatus(kept);
      await snap("e4-cover-only", 600);
      r.toasts = app().toasts.map((t) => t.text);
    },
    errorText,
    () => useSettingsStore.getState().set({ agreedCreator: agreed }),
  );
}
