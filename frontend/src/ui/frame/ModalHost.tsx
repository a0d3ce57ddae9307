import type { ComponentType } from "react";
import { closeNotice } from "../../controller/notice";
import { useAppStore, type ModalId } from "../../stores/app";
import { ScreenBoundary } from "./lazyScreen";

export interface DialogProps {
  onClose: () => void;
}

/** The dialog of each id; an id without one shows nothing. */
export type DialogTable = Partial<Record<ModalId, ComponentType<DialogProps>>>;

const closeToNull = () => useAppStore.getState().patch({ modal: null });

/** How each dialog closes; the update dialog handles its own dismissal. */
export function closerOf(id: ModalId): () => void {
  return id === "notice" ? closeNotice : closeToNull;
}

export function ModalHost({ dialogs }: { dialogs: DialogTable }) {
  const modal = useAppStore((s) => s.modal);
  if (!modal) return null;
  const Dialog = dialogs[modal];
  if (!Dialog) return null;
  // A new id mounts a new dialog, so its focus handling starts over.
  return (
    <ScreenBoundary key={modal}>
      <Dialog onClose={closerOf(modal)} />
    </ScreenBoundary>
  );
}
