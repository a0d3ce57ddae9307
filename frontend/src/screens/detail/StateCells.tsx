import { useTranslation } from "react-i18next";
import { imageUrl } from "../../api/image";
import type { SkinState } from "../../stores/cursorTables";

/** A skin's states as a grid of cells: picture, name, and the system's own cursor name if asked. */
export function StateCells({ states, sys = false }: { states: SkinState[]; sys?: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="states">
      {states.map((s) => (
        <div key={s.key} className="st">
          {s.animated && <span className="st-dot" title={t("common.animated")} />}
          <span className="st-img checker">
            <img src={imageUrl(s.url, 128)} alt="" loading="lazy" draggable={false} />
          </span>
          <span className="st-name">{t(`state.${s.key}`)}</span>
          {sys && <span className="st-sys mono">{s.sys}</span>}
        </div>
      ))}
    </div>
  );
}
