import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { cacheKeys, cacheLifetimes } from "../../api/cache";
import { api } from "../../api/endpoints";
import { useCachedValue, useCatalogWatch } from "../../api/hooks";
import { errorText } from "../../i18n";
import { useNavStore } from "../../stores/nav";
import { Avatar } from "../../ui/kit/avatar";
import { ErrorPanel } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { imageUrl } from "../../api/image";
import { CardGrid, CardGridSkeleton, SectionHeader, type CardItem } from "../shared/cards";
import { browseTag, tagText, useTags } from "../shared/tags";
import { HomeHero, type HeroSlide } from "./HomeHero";
import { PixelBoard } from "./PixelBoard";
import { EffectsTile } from "../effects/EffectsTile";

/** The effects tile's automatic path: a wide tile swings low and right, a tall one high. */
export const tileBox = (w: number, h: number) =>
  (w > 2 * h ? [0.82, 0.48, 0.1, 0.26] : [0.66, 0.24, 0.22, 0.1]) as [
    number,
    number,
    number,
    number,
  ];

interface HomeData {
  maximumDownloadsList?: CardItem[];
  recommendedPointerList?: CardItem[];
  latestUploadList?: CardItem[];
  excellentCreatorList?: {
    userId: string | number;
    nickName?: string;
    avatarUrl?: string;
    count?: number;
  }[];
}

const list = (v: unknown): CardItem[] => (Array.isArray(v) ? (v as CardItem[]) : []);

/** The hero's slides: the first of each list, each skin once. */
export function heroSlides(home: HomeData | undefined, t: (k: string) => string): HeroSlide[] {
  const out: HeroSlide[] = [];
  const add = (items: CardItem[] | undefined, label: string) => {
    const first = list(items)[0];
    if (first && !out.some((s) => String(s.item.id) === String(first.id)))
      out.push({ item: first, label });
  };
  add(home?.maximumDownloadsList, t("home.top1"));
  add(home?.recommendedPointerList, t("home.pick"));
  add(home?.latestUploadList, t("home.newest"));
  return out;
}

export function HomePage() {
  const { t } = useTranslation();
  const home = useCachedValue<HomeData>(
    cacheKeys.home,
    () => api.homeData() as Promise<HomeData>,
    cacheLifetimes.home,
  );
  useCatalogWatch(true);
  const tags = useTags();
  const [uploadHover, setUploadHover] = useState(0);
  const data = home.data;
  const slides = useMemo(() => heroSlides(data, t), [data, t]);
  const go = useNavStore.getState().go;

  if (home.error && !data) {
    return <ErrorPanel text={errorText(home.error)} onRetry={home.reload} />;
  }

  const section = (title: string, items: CardItem[] | undefined, sub?: string) => (
    <section className="home-sec">
      <SectionHeader title={title} sub={sub} onMore={() => browseTag(null)} />
      {data ? (
        <CardGrid items={list(items).slice(0, 8)} trim />
      ) : (
        <CardGridSkeleton count={8} trim />
      )}
    </section>
  );
  const creators = data?.excellentCreatorList ?? [];

  return (
    <div className="home">
      <div className="home-top">
        {slides.length > 0 ? (
          <HomeHero slides={slides} />
        ) : (
          <div className="hero hero-skel shimmer" />
        )}
        <div className="home-tiles">
          <button
            type="button"
            className="tile tile-fx"
            data-fx-stage=""
            onClick={() => go({ name: "effects" })}
          >
            <EffectsTile
              layers={{ trail: "comet", click: "ripple", k: 0.9 }}
              pointer
              autoBox={tileBox}
            />
            <span className="badge tile-new">{t("badge.new")}</span>
            <span className="tile-title">{t("home.fxTitle")}</span>
            <span className="tile-line">{t("home.fxShort")}</span>
            <Icon name="arrowR" className="tile-go" />
          </button>
          <button
            type="button"
            className="tile tile-up"
            onPointerEnter={() => setUploadHover((n) => n + 1)}
            onClick={() => go({ name: "upload" })}
          >
            <PixelBoard replay={uploadHover} />
            <span className="tile-title">{t("home.uploadTitle")}</span>
            <span className="tile-line">{t("home.uploadShort")}</span>
            <Icon name="arrowR" className="tile-go" />
          </button>
        </div>
      </div>
      {tags.length > 0 && (
        <div className="chips" role="group" aria-label={t("nav.discover")}>
          {tags.map((tag) => (
            <button
              key={String(tag.id)}
              type="button"
              className="chip"
              onClick={() => browseTag(tag.id)}
            >
              {tagText(tag)}
            </button>
          ))}
        </div>
      )}
      {section(t("home.hot"), data?.maximumDownloadsList, t("common.tryHint"))}
      {section(t("home.rec"), data?.recommendedPointerList)}
      {section(t("home.new"), data?.latestUploadList)}
      {creators.length > 0 && (
        <section className="home-sec">
          <SectionHeader title={t("home.creators")} />
          <div className="creators">
            {creators.slice(0, 6).map((c) => (
              <div key={String(c.userId)} className="creator panel">
                <Avatar
                  name={String(c.nickName ?? "")}
                  src={imageUrl(c.avatarUrl, 112)}
                  className="creator-av"
                />
                <div className="creator-name">{c.nickName ?? ""}</div>
                <div className="creator-works muted">
                  {t("home.works", { n: c.count ?? 0, count: c.count ?? 0 })}
                </div>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
