import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { DraftView } from "../../bridge/types";
import { draftTryon } from "../../controller/draft";
import { clearTryOnScope, setTryOnScope, tryOnScale } from "../../controller/tryon";
import { fallbackState } from "../create/stateGroups";

/** Wears the selected state (or the one standing in for it) as the area's own cursor. */
export function TryArea({ draft, selected }: { draft: DraftView; selected: string }) {
  const { t } = useTranslation();
  const find = (k: string) => draft.states.find((s) => s.key === k);
  const s = find(selected) ?? find(fallbackState(selected)) ?? find("arrow");
  const key = s?.key ?? null;
  const revision = draft.revision;
  useEffect(() => {
    if (!key) return;
    let live = true;
    draftTryon(32 * tryOnScale).then(
      (list) => {
        const entry = list.find((f) => f.key === key);
        if (!live || !entry) return;
        setTryOnScope(
          "try",
          ".try",
          { arrow: entry },
          [{ key: "arrow", url: "", sys: "", animated: entry.frames.length > 1, hot: null }],
          32,
          ["arrow"],
        );
      },
      () => undefined,
    );
    return () => {
      live = false;
      clearTryOnScope("try");
    };
  }, [key, revision]);
  return (
    <div className="try" data-try={key ?? ""}>
      <span className="muted">{t("up.tryHint")}</span>
      <p className="selectable">{t("up.trySample")}</p>
    </div>
  );
}
