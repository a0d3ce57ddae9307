import { useCallback, useEffect, useRef, useState } from "react";
import type { DraftView } from "../../bridge/types";
import { isDesktop } from "../../controller";
import { isCurrentAnswer, newDraft, openUploadForEdit, viewDraft } from "../../controller/draft";
import { useNavStore } from "../../stores/nav";

/** `samePixels`: the command changes no image (hotspot, frame time, metadata). */
export type DraftRun = (call: Promise<DraftView>, samePixels?: boolean) => Promise<boolean>;

interface Shown {
  draft: DraftView | null;
  /** The revision the frame images are addressed by: the last one whose pixels may differ. */
  frames: number;
}

/** The shown draft after an answer; an overtaken answer leaves it as it is. */
export function nextShown(shown: Shown, answer: DraftView, samePixels = false): Shown {
  if (!isCurrentAnswer(shown.draft, answer)) return shown;
  const keep = samePixels && shown.draft !== null && shown.draft.session === answer.session;
  return { draft: answer, frames: keep ? shown.frames : answer.revision };
}

/**
 * The editor's copy of the back end's draft. Every command answers the whole draft; an answer
 * overtaken by a newer one already shown is dropped, so the last edit always wins. Frame
 * images are addressed by the last revision that may have changed pixels, so that dragging a
 * hotspot does not fetch every state's frames again on each move.
 */
export function useDraft(
  onError: (e: unknown) => void,
  isPackOpen: () => boolean,
  editId: string | undefined,
): [DraftView | null, DraftRun, boolean, (on: boolean) => void, (d: DraftView) => void, number] {
  const [shown, setShown] = useState<Shown>({ draft: null, frames: 0 });
  const [resumed, setResumed] = useState(false);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  const show = useCallback(
    (d: DraftView, samePixels = false) => setShown((s) => nextShown(s, d, samePixels)),
    [],
  );
  const setDraft = useCallback((d: DraftView) => show(d), [show]);
  const run = useCallback<DraftRun>(
    async (call, samePixels = false) => {
      try {
        show(await call, samePixels);
        return true;
      } catch (e) {
        errorRef.current(e);
        return false;
      }
    },
    [show],
  );

  const entered = useRef(false);
  const packOpen = useRef(isPackOpen);
  packOpen.current = isPackOpen;
  useEffect(() => {
    if (!isDesktop || entered.current) return;
    entered.current = true;
    void (async () => {
      if (editId) {
        // The route loses `edit` at once, so going back or forward never reopens the upload.
        useNavStore.getState().replace({ name: "upload" });
        try {
          setDraft(await openUploadForEdit(editId));
          return;
        } catch (e) {
          errorRef.current(e);
        }
      }
      try {
        const view = await viewDraft();
        if (packOpen.current() || view.dirty) {
          setDraft(view);
          if (view.dirty) setResumed(true);
        } else {
          setDraft(await newDraft());
        }
      } catch (e) {
        errorRef.current(e);
      }
    })();
  }, [editId, setDraft]);

  return [shown.draft, run, resumed, setResumed, setDraft, shown.frames];
}
