import type { ComponentType } from "react";
import { closeNotice } from "../../controller/notice";
import { AppStore, type ModalId } from "../../stores/app";

export interface DialogProps {
  onClose: () => void;
}

// The dialogs by id; each dialog's module registers itself when it is built.
const DIALOGS: Partial<Record<ModalId, ComponentType<DialogProps>>> = {};

export function registerDialog(id: ModalId, component: ComponentType<DialogProps>): void {
  DIALOGS[id] = component;
}

const closeToNull = () => AppStore.getState().patch({ modal: null });

/** How each dialog closes; the update dialog handles its own dismissal. */
export function closerOf(id: ModalId): () => void {
  return id === "notice" ? closeNotice : closeToNull;
}

export function ModalHost() {
  const modal = AppStore((s) => s.modal);
  if (!modal) return null;
  const Dialog = DIALOGS[modal];
  if (!Dialog) return null;
  // A new id mounts a new dialog, so its focus handling starts over.
  return <Dialog key={modal} onClose={closerOf(modal)} />;
}
