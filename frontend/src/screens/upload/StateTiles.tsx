import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import type { CursorRoleKey, DraftStateView } from "../../bridge/types";
import { draftFrameUrl } from "../../controller/draft";
import { FrameAnimator } from "../../ui/kit/FrameAnimator";
import { Icon } from "../../ui/kit/Icon";
import { StateGlyph } from "../create/StateGlyph";
import { fallbackState, platformCoverage, stateGroups } from "../create/stateGroups";
import type { DraftEditor, EditorView } from "./useDraft";
import { useFileDrop } from "./useFileDrop";

/** How many of each platform's states the draft has, then one tile per state, in groups. */
export function StateTiles({ editor, view }: { editor: DraftEditor; view: EditorView }) {
  const { t } = useTranslation();
  const { draft } = view;
  return (
    <>
      <PlatformCoverage keys={draft.states.map((s) => s.key)} />
      {stateGroups.map((g) => (
        <section className="up-group" key={g.id}>
          <h3 className="up-group-head">{t(`group.${g.id}`)}</h3>
          <div className="up-tiles">
            {g.keys.map((k) => (
              <StateTile
                key={k}
                k={k}
                state={draft.states.find((s) => s.key === k) ?? null}
                revision={editor.frameRev}
                selected={editor.selected === k}
                onSelect={() => editor.setSelected(k)}
                onFiles={(files) => {
                  editor.setSelected(k);
                  void editor.importInto(k, files);
                }}
              />
            ))}
          </div>
        </section>
      ))}
    </>
  );
}

function PlatformCoverage({ keys }: { keys: string[] }) {
  const { t } = useTranslation();
  const win = platformCoverage(keys, "win");
  const mac = platformCoverage(keys, "mac");
  return (
    <p className="up-coverage">
      <span className="mono">
        Windows {win.have} / {win.of}
      </span>
      <span className="mono">
        macOS {mac.have} / {mac.of}
      </span>
      <span className="muted">{t("up.coverageHint")}</span>
    </p>
  );
}

function StateTile({
  k,
  state,
  revision,
  selected,
  onSelect,
  onFiles,
}: {
  k: CursorRoleKey;
  state: DraftStateView | null;
  revision: number;
  selected: boolean;
  onSelect: () => void;
  onFiles: (files: File[]) => void;
}) {
  const { t } = useTranslation();
  const [over, drop] = useFileDrop(onFiles);
  const urlOf = useCallback((i: number) => draftFrameUrl(k, i, revision), [k, revision]);
  const cls = ["tile", selected && "sel", over && "over", !state && "empty"].filter(Boolean);
  return (
    <button
      type="button"
      className={cls.join(" ")}
      data-k={k}
      title={state ? t(`state.${k}`) : t("up.fallback", { name: t(`state.${fallbackState(k)}`) })}
      onClick={onSelect}
      {...drop}
    >
      <span className="tile-img checker">
        {state ? (
          <FrameAnimator
            className={state.size <= 64 ? "crisp" : undefined}
            urlOf={urlOf}
            count={state.frames}
            frameMs={state.frameMs}
          />
        ) : (
          <>
            <StateGlyph k={k} size={44} still />
            <span className="tile-plus">
              <Icon name="plus" size={12} />
            </span>
          </>
        )}
      </span>
      {/* Cut with an ellipsis on a narrow tile: the whole name shows on hover. */}
      <span className="tile-name" title={t(`state.${k}`)}>
        {t(`state.${k}`)}
      </span>
    </button>
  );
}
