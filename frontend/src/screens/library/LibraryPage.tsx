import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { api } from "../../api/endpoints";
import { imageUrl } from "../../api/image";
import { viewDraft } from "../../controller/draft";
import { applySkin, isDesktop, restoreCursors, signOut } from "../../controller";
import { useAppStore } from "../../stores/app";
import { useNavStore, type LibraryTab, type Route } from "../../stores/nav";
import { useSettingsStore } from "../../stores/settings";
import type { PageProps } from "../../ui/frame/routes";
import { Avatar } from "../../ui/kit/avatar";
import { EmptyState } from "../../ui/kit/controls";
import { formatDate } from "../../ui/kit/format";
import { Icon } from "../../ui/kit/Icon";
import { aiWorkCard } from "../ai/aiTasks";
import { MyUploadsList } from "../uploads/MyUploadsList";
import { useMyUploads } from "../uploads/myUploads";
import {
  LIST_TABS,
  editRoute,
  mixSummary,
  recentOf,
  tabCount,
  tabButtons,
  tabInfo,
  withoutMix,
  type DraftLink,
} from "./libraryTabs";
import { LibraryList, type CardPage } from "./LibraryList";
import "../../styles/library.css";

const go = (route: Route) => useNavStore.getState().go(route);
const openLogin = () => useAppStore.getState().patch({ modal: "login" });

function useSignedIn(): boolean {
  return useAppStore((s) => s.auth === "in" && s.user !== null);
}

export function LibraryPage({ route }: PageProps) {
  const { t } = useTranslation();
  const routeTab = route.name === "library" ? route.tab : undefined;
  const [tab, setTab] = useState<LibraryTab>(tabInfo(routeTab).id);
  const signedIn = useSignedIn();
  const userId = useAppStore((s) => s.user?.userId);
  const recent = useSettingsStore((s) => recentOf(s.recent, userId));
  const mixes = useSettingsStore((s) => s.mixes);
  const uploads = useMyUploads(signedIn);
  const info = tabInfo(tab);
  const buttons = tabButtons(signedIn);
  const counts = {
    signedIn,
    recent: recent.length,
    uploadsTotal: typeof uploads.data?.total === "number" ? uploads.data.total : null,
    mixes: mixes.length,
  };

  return (
    <div className="lib">
      <div className="lib-head">
        <AccountPanel />
        <CurrentSkinPanel />
      </div>
      <div className="tabs lib-tabs" role="tablist">
        {buttons.map((x) => {
          const n = tabCount(x.id, counts);
          return (
            <button
              key={x.id}
              type="button"
              role="tab"
              id={`lib-tab-${x.id}`}
              aria-selected={tab === x.id}
              aria-controls="lib-panel"
              onClick={() => setTab(x.id)}
            >
              {t(x.label)}
              {n !== null && <span className="lib-count mono">{n}</span>}
            </button>
          );
        })}
      </div>
      <div
        className="lib-body"
        id="lib-panel"
        role="tabpanel"
        data-tab={tab}
        aria-labelledby={buttons.includes(info) ? `lib-tab-${tab}` : undefined}
      >
        {info.needsSignIn && !signedIn ? (
          <EmptyState icon="user">
            <p>{t("me.needLogin")}</p>
            <button type="button" className="btn primary" onClick={openLogin}>
              {t("auth.signIn")}
            </button>
          </EmptyState>
        ) : (
          <TabBody tab={tab} uploads={uploads} />
        )}
      </div>
    </div>
  );
}

function AccountPanel() {
  const { t } = useTranslation();
  const signedIn = useSignedIn();
  const user = useAppStore((s) => s.user);
  return (
    <section className="panel lib-account">
      {signedIn && user ? (
        <Avatar
          name={user.nickName ?? ""}
          src={typeof user.avatarUrl === "string" ? user.avatarUrl : null}
          className="lib-av"
        />
      ) : (
        <span className="lib-ghost" aria-hidden="true">
          <Icon name="user" size={28} />
        </span>
      )}
      <div className="lib-account-text">
        <h1 className="lib-name">{signedIn && user ? (user.nickName ?? "") : t("me.guest")}</h1>
        {!signedIn && <p className="muted">{t("auth.signInHint")}</p>}
        <div className="lib-account-actions">
          {signedIn ? (
            <>
              <button
                type="button"
                className="btn small"
                onClick={() => useAppStore.getState().patch({ modal: "profile" })}
              >
                <Icon name="edit" size={14} />
                {t("me.editProfile")}
              </button>
              <button type="button" className="btn small" onClick={() => void signOut()}>
                <Icon name="logout" size={14} />
                {t("auth.signOut")}
              </button>
            </>
          ) : (
            <button type="button" className="btn small primary" onClick={openLogin}>
              {t("auth.signIn")}
            </button>
          )}
        </div>
      </div>
    </section>
  );
}

function CurrentSkinPanel() {
  const { t, i18n } = useTranslation();
  const applied = useAppStore((s) => s.status.applied);
  return (
    <section className="panel lib-current">
      <span className="lib-current-cover checker">
        {applied?.cover ? (
          <img src={imageUrl(applied.cover, 200)} alt="" draggable={false} />
        ) : (
          <Icon name="pointer" size={22} />
        )}
      </span>
      <div className="lib-current-text">
        <span className="muted t-small">{t("side.current")}</span>
        <span className="lib-current-name" title={applied?.name ?? undefined}>
          {applied ? applied.name : t("side.systemDefault")}
        </span>
        {applied && (
          <span className="lib-current-foot">
            <span className="muted t-small">{formatDate(applied.appliedAt, i18n.language)}</span>
            <button type="button" className="btn small" onClick={() => void restoreCursors()}>
              {t("side.restore")}
            </button>
          </span>
        )}
      </div>
    </section>
  );
}

function TabBody({ tab, uploads }: { tab: LibraryTab; uploads: ReturnType<typeof useMyUploads> }) {
  const { t } = useTranslation();
  const user = useAppStore((s) => s.user);
  switch (tab) {
    case "recent":
      return <RecentTab />;
    case "favs":
      return (
        <LibraryList
          cacheKey={LIST_TABS.favs.key}
          fetchPage={(page) => api.myCollection(page) as Promise<CardPage>}
          empty={LIST_TABS.favs.empty}
        />
      );
    case "downloads":
      return (
        <LibraryList
          cacheKey={LIST_TABS.downloads.key}
          fetchPage={(page) => api.myDownloads(page) as Promise<CardPage>}
          empty={LIST_TABS.downloads.empty}
        />
      );
    case "ai":
      return (
        <LibraryList
          cacheKey={LIST_TABS.ai.key}
          fetchPage={async (page) => {
            const p = await api.aiWorks(page);
            return { list: (p.list ?? []).map((w) => aiWorkCard(w, user)), total: p.total };
          }}
          empty={LIST_TABS.ai.empty}
          icon={LIST_TABS.ai.icon}
          action={
            <button type="button" className="btn primary" onClick={() => go({ name: "create" })}>
              <Icon name="wand" size={16} />
              {t("nav.create")}
            </button>
          }
        />
      );
    case "uploads":
      return <UploadsTab uploads={uploads} />;
    case "mixes":
      return <MixesTab />;
  }
}

function RecentTab() {
  const { t, i18n } = useTranslation();
  const userId = useAppStore((s) => s.user?.userId);
  const recent = useSettingsStore((s) => recentOf(s.recent, userId));
  const appliedId = useAppStore((s) => s.status.applied?.id ?? null);
  const applying = useAppStore((s) => s.applying !== null);
  if (recent.length === 0) {
    return (
      <EmptyState icon="clock">
        <p>{t("me.emptyRecent")}</p>
        <button type="button" className="btn primary" onClick={() => go({ name: "discover" })}>
          {t("nav.discover")}
        </button>
      </EmptyState>
    );
  }
  return (
    <div className="lib-recent">
      {recent.map((r) => (
        <div key={r.id} className="lib-row" data-recent={r.id}>
          <button
            type="button"
            className="lib-thumb checker"
            aria-label={r.name}
            onClick={() => go({ name: "detail", id: r.id })}
          >
            {r.cover && (
              <img src={imageUrl(r.cover, 240)} alt="" loading="lazy" draggable={false} />
            )}
          </button>
          <div className="lib-row-text">
            <span className="lib-row-name" title={r.name}>
              {r.name}
            </span>
            <span className="muted t-small">{formatDate(r.at, i18n.language)}</span>
          </div>
          {appliedId === r.id ? (
            <span className="badge ok">{t("common.inUse")}</span>
          ) : (
            <button
              type="button"
              className="btn small"
              disabled={applying}
              onClick={() => void applySkin({ id: r.id, name: r.name, cover: r.cover ?? null })}
            >
              {t("me.reapply")}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

/** The upload the editor's draft belongs to, read once; nothing outside the desktop shell. */
function useDraftLink(): DraftLink {
  const [link, setLink] = useState<DraftLink>({ id: null, dirty: false });
  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    viewDraft().then(
      (v) => {
        if (live) setLink({ id: v?.id ?? null, dirty: v?.dirty === true });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return link;
}

function UploadsTab({ uploads }: { uploads: ReturnType<typeof useMyUploads> }) {
  const { t } = useTranslation();
  const draft = useDraftLink();
  return (
    <MyUploadsList
      data={uploads.data}
      loading={uploads.loading}
      reload={uploads.reload}
      editingId={draft.id}
      draftDirty={draft.dirty}
      onEdit={async (item) => go(editRoute(String(item.id), draft))}
      actions={
        <div className="lib-up-actions">
          <button type="button" className="link" onClick={() => go({ name: "doc", id: "guide" })}>
            {t("up.guide")}
          </button>
          <button
            type="button"
            className="btn small primary"
            onClick={() => go({ name: "upload" })}
          >
            <Icon name="upload" size={14} />
            {t("nav.upload")}
          </button>
        </div>
      }
    />
  );
}

function MixesTab() {
  const { t } = useTranslation();
  const mixes = useSettingsStore((s) => s.mixes);
  if (mixes.length === 0) {
    return (
      <EmptyState icon="sparkles">
        <p>{t("me.emptyMix")}</p>
        <button type="button" className="btn primary" onClick={() => go({ name: "effects" })}>
          {t("nav.effects")}
        </button>
      </EmptyState>
    );
  }
  return (
    <div className="lib-mixes">
      {mixes.map((m, i) => (
        <div
          key={`${i}:${m.trail}:${m.click}:${m.screen}`}
          className="panel lib-mix"
          data-mix={i + 1}
        >
          <div className="lib-mix-text">
            <span className="lib-mix-name">{t("mix.mine", { n: i + 1 })}</span>
            <span className="muted t-small" title={mixSummary(m, t)}>
              {mixSummary(m, t)}
            </span>
          </div>
          <button
            type="button"
            className="btn small"
            onClick={() =>
              useSettingsStore
                .getState()
                .setFx({ enabled: true, trail: m.trail, click: m.click, screen: m.screen })
            }
          >
            {t("me.useMix")}
          </button>
          <button
            type="button"
            className="icon-btn"
            aria-label={t("common.remove")}
            title={t("common.remove")}
            onClick={() => {
              const s = useSettingsStore.getState();
              s.set({ mixes: withoutMix(s.mixes, i) });
            }}
          >
            <Icon name="x" size={16} />
          </button>
        </div>
      ))}
    </div>
  );
}
