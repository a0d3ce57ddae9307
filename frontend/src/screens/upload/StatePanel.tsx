import { useCallback, useRef, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import type { CursorRoleKey, DraftStateView } from "../../bridge/types";
import {
  copyState,
  draftFrameUrl,
  hotspotAt,
  removeState,
  setFrameMs,
  setHotspot,
} from "../../controller/draft";
import { FrameAnimator } from "../../ui/kit/FrameAnimator";
import { Icon } from "../../ui/kit/Icon";
import { StateGlyph } from "../create/StateGlyph";
import { STATE_GLYPHS } from "../create/glyphs";
import { platformText } from "../create/stateGroups";
import type { DraftEditor, EditorView } from "./useDraft";
import { useFileDrop } from "./useFileDrop";

/** The selected state: its standard look, the hotspot box and frame time, replace and remove;
 *  for a state the draft lacks, the drop zone and a copy from another state. */
export function StatePanel({
  editor,
  view,
  openPicker,
}: {
  editor: DraftEditor;
  view: EditorView;
  openPicker: () => void;
}) {
  const { t } = useTranslation();
  const { run, selected, frameRev } = editor;
  const { draft, current } = view;
  const name = (key: string) => t(`state.${key}`);
  return (
    <>
      <h2 className="up-aside-head">
        {name(selected)}
        {current && (
          <span className="muted">
            {" "}
            {t("up.size", { n: current.size })} ·{" "}
            {t("up.frames", { n: current.frames, count: current.frames })}
          </span>
        )}
      </h2>
      <StandardLook k={selected as CursorRoleKey} />
      {current ? (
        <>
          <HotspotEditor
            state={current}
            revision={frameRev}
            onPoint={(x, y) => void run(setHotspot(current.key, x, y), true)}
          />
          <p className="up-hot-line">
            {t("up.hotspotHint")}{" "}
            <span className="mono" data-hotspot>
              ({current.hotspot[0]}, {current.hotspot[1]})
            </span>
          </p>
          {current.frames > 1 && (
            <label className="up-speed">
              <span>{t("up.speed")}</span>
              <input
                type="range"
                min={16}
                max={500}
                step={4}
                value={current.frameMs}
                onChange={(e) => void run(setFrameMs(current.key, Number(e.target.value)), true)}
              />
              <span className="mono" data-frame-ms>
                {current.frameMs} ms
              </span>
            </label>
          )}
          <div className="up-state-btns row">
            <button type="button" className="btn small" onClick={openPicker}>
              {t("up.replace")}
            </button>
            <button
              type="button"
              className="btn small danger"
              onClick={() => void run(removeState(current.key))}
            >
              {t("up.remove")}
            </button>
          </div>
        </>
      ) : (
        <>
          <DropZone
            onFiles={(files) => void editor.importInto(selected, files)}
            onPick={openPicker}
          />
          {draft.states.length > 0 && (
            <select
              className="field up-copy"
              value=""
              aria-label={t("up.copyFrom")}
              onChange={(e) => {
                const from = e.target.value;
                if (from) void run(copyState(from, selected));
              }}
            >
              <option value="">{t("up.copyFrom")}</option>
              {draft.states.map((s) => (
                <option key={s.key} value={s.key}>
                  {name(s.key)}
                </option>
              ))}
            </select>
          )}
        </>
      )}
    </>
  );
}

function StandardLook({ k }: { k: CursorRoleKey }) {
  const { t } = useTranslation();
  if (!STATE_GLYPHS[k]) return null;
  return (
    <div className="up-std">
      <StateGlyph k={k} size={56} hot />
      <div>
        <b>{t("up.standard")}</b>
        <p className="muted">{t(`stateHint.${k}`)}</p>
        <p className="fine">
          {t(platformText(k))} · {t("up.stdHot")}
        </p>
      </div>
    </div>
  );
}

function HotspotEditor({
  state,
  revision,
  onPoint,
}: {
  state: DraftStateView;
  revision: number;
  onPoint: (x: number, y: number) => void;
}) {
  const urlOf = useCallback(
    (i: number) => draftFrameUrl(state.key, i, revision),
    [state.key, revision],
  );
  // A press sets the hotspot; moving while pressed sends each new pixel, so it can be dragged.
  const last = useRef<string | null>(null);
  const point = (e: PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const [x, y] = hotspotAt(e.clientX, e.clientY, r, state.size);
    if (last.current === `${x},${y}`) return;
    last.current = `${x},${y}`;
    onPoint(x, y);
  };
  const [hx, hy] = state.hotspot;
  return (
    <div
      className="up-hot checker"
      data-hotspot-box
      onPointerDown={(e) => {
        last.current = null;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        point(e);
      }}
      onPointerMove={(e) => {
        if (e.buttons & 1) point(e);
      }}
    >
      <FrameAnimator
        className={state.size <= 64 ? "crisp" : undefined}
        urlOf={urlOf}
        count={state.frames}
        frameMs={state.frameMs}
      />
      <span
        className="up-hot-mark"
        style={{
          left: `${((hx + 0.5) / state.size) * 100}%`,
          top: `${((hy + 0.5) / state.size) * 100}%`,
        }}
      />
    </div>
  );
}

function DropZone({ onFiles, onPick }: { onFiles: (files: File[]) => void; onPick: () => void }) {
  const { t } = useTranslation();
  const [over, drop] = useFileDrop(onFiles);
  return (
    <div className={over ? "up-drop over" : "up-drop"} {...drop}>
      <Icon name="upload" size={22} />
      <span>{t("up.drop")}</span>
      <span className="fine mono">PNG · GIF · CUR · ANI</span>
      <button type="button" className="btn small" onClick={onPick}>
        {t("up.choose")}
      </button>
    </div>
  );
}
