import { useState } from "react";
import "../../styles/upload.css";
import { useTranslation } from "react-i18next";
import { joinList } from "../../i18n";
import { Segmented, Spinner } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";
import { StateGlyph } from "../create/StateGlyph";
import { fallbackState, stateGroups } from "../create/stateGroups";
import {
  initialMode,
  initialPicks,
  isKept,
  needArrow,
  picksToSend,
  setPick,
  summaryKey,
  unusedFiles,
  viaOf,
  type PackMode,
  type PackScan,
} from "./packReview";

interface Props {
  pack: PackScan;
  onCancel: () => void;
  onConfirm: (picks: { state: string; file: number }[], merge: boolean) => Promise<unknown>;
}

/** Shows the scanned pack's proposal per state and lets the user change it before importing. */
export function PackReviewDialog({ pack, onCancel, onConfirm }: Props) {
  const { t, i18n } = useTranslation();
  const [picks, setPicks] = useState(() => initialPicks(pack));
  const [mode, setMode] = useState<PackMode>(() => initialMode(pack));
  const [confirming, setConfirming] = useState(false);
  const sending = picksToSend(pack, mode, picks);
  const needed = needArrow(pack, mode, picks);
  const unused = unusedFiles(pack, picks);
  const failed = pack.files.filter((f) => f.error);

  const choose = (key: string, value: string) =>
    setPicks((p) => [...setPick([...p], key, value === "" ? null : Number(value))]);

  const confirm = async () => {
    setConfirming(true);
    try {
      await onConfirm(sending, mode === "fill");
    } catch {
      // The page reports the failure; the dialog keeps the user's picks.
    } finally {
      setConfirming(false);
    }
  };

  return (
    <Modal title={t("pack.title")} icon="layers" wide onClose={onCancel} className="pack-review">
      <div className="pack-head">
        <b>{pack.name}</b>
        <span>
          {t("pack.sub", { n: picks.length, total: pack.files.length, count: pack.files.length })}
        </span>
        <span className="muted">{t(summaryKey(pack))}</span>
      </div>
      {pack.existing.length > 0 && (
        <div className="pack-mode">
          <Segmented<PackMode>
            label={t("pack.mode")}
            value={mode}
            onChange={setMode}
            options={[
              { value: "fill", label: t("pack.modeFill", { n: pack.existing.length }) },
              { value: "replace", label: t("pack.modeReplace") },
            ]}
          />
          <span className="muted">
            {t(mode === "fill" ? "pack.modeFillHint" : "pack.modeReplaceHint")}
          </span>
        </div>
      )}
      <div className="pack-groups">
        {stateGroups.map((g) => (
          <section key={g.id} className="pack-group">
            <h3>{t(`group.${g.id}`)}</h3>
            <div className="pack-rows">
              {g.keys.map((key) => {
                const kept = isKept(pack, mode, key);
                const pick = picks.find(([k]) => k === key)?.[1];
                const file = pick === undefined ? undefined : pack.files[pick];
                const classes = ["pack-row"];
                if (key === "arrow" && needed) classes.push("need");
                if (pick === undefined || kept) classes.push("unset");
                if (kept) classes.push("kept");
                const via = pick === undefined ? null : viaOf(pack, key, pick);
                return (
                  <div key={key} className={classes.join(" ")} data-state={key}>
                    <div className="pack-thumb checker">
                      {file?.preview ? (
                        <img src={file.preview} alt="" />
                      ) : (
                        <Icon name="minus" size={16} />
                      )}
                    </div>
                    <div className="pack-row-main">
                      <div className="pack-row-name" title={t("pack.standard")}>
                        <StateGlyph k={key} size={20} still />
                        {t(`state.${key}`)}
                      </div>
                      <div className="pack-row-line">
                        {kept
                          ? t("pack.kept")
                          : pick !== undefined
                            ? via && t(`pack.via.${via}`)
                            : key === "arrow"
                              ? t("pack.noneArrow")
                              : t("pack.fallback", { name: t(`state.${fallbackState(key)}`) })}
                      </div>
                      <select
                        aria-label={t(`state.${key}`)}
                        disabled={kept}
                        value={pick === undefined ? "" : String(pick)}
                        onChange={(e) => choose(key, e.target.value)}
                      >
                        <option value="">{t("pack.none")}</option>
                        {pack.files.map((f, i) => (
                          <option key={i} value={String(i)} disabled={!!f.error}>
                            {f.frames > 1
                              ? `${f.name} · ${t("up.frames", { n: f.frames, count: f.frames })}`
                              : f.name}
                          </option>
                        ))}
                      </select>
                    </div>
                  </div>
                );
              })}
            </div>
          </section>
        ))}
      </div>
      {(unused.length > 0 || failed.length > 0) && (
        <div className="pack-notes">
          {unused.length > 0 && (
            <p>
              {t("pack.unused", {
                names: joinList(
                  unused.map((f) => f.name),
                  i18n.language,
                ),
              })}
            </p>
          )}
          {failed.map((f) => (
            <p key={f.name} className="pack-failed">
              {t("pack.failed", { name: f.name, error: f.error })}
            </p>
          ))}
        </div>
      )}
      <div className="pack-actions">
        {needed && <span className="pack-need">{t("pack.needArrow")}</span>}
        <button type="button" className="btn" onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={confirming || needed}
          onClick={() => void confirm()}
        >
          {confirming && <Spinner size={14} />}
          {t("pack.confirm", { n: sending.length, count: sending.length })}
        </button>
      </div>
    </Modal>
  );
}
