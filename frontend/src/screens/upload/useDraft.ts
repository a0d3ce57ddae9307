import { useCallback, useEffect, useRef, useState } from "react";
import type { DraftView } from "../../bridge/types";
import { isDesktop } from "../../controller";
import { isCurrentAnswer, newDraft, openUploadForEdit, viewDraft } from "../../controller/draft";
import { useNavStore } from "../../stores/nav";

export type DraftRun = (call: Promise<DraftView>) => Promise<boolean>;

/**
 * The editor's copy of the back end's draft. Every command answers the whole draft; an answer
 * overtaken by a newer one already shown is dropped, so the last edit always wins.
 */
export function useDraft(
  onError: (e: unknown) => void,
  isPackOpen: () => boolean,
  editId: string | undefined,
): [DraftView | null, DraftRun, boolean, (on: boolean) => void, (d: DraftView) => void] {
  const [draft, setShown] = useState<DraftView | null>(null);
  const [resumed, setResumed] = useState(false);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  const setDraft = useCallback(
    (d: DraftView) => setShown((shown) => (isCurrentAnswer(shown, d) ? d : shown)),
    [],
  );
  const run = useCallback<DraftRun>(
    async (call) => {
      try {
        setDraft(await call);
        return true;
      } catch (e) {
        errorRef.current(e);
        return false;
      }
    },
    [setDraft],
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

  return [draft, run, resumed, setResumed, setDraft];
}
