import { useState, type DragEvent } from "react";

/** Whether files are dragged over an element, and the handlers that hand dropped files on. */
export function useFileDrop(onFiles: (files: File[]) => void) {
  const [over, setOver] = useState(false);
  const handlers = {
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      setOver(true);
    },
    onDragLeave: () => setOver(false),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setOver(false);
      onFiles(Array.from(e.dataTransfer?.files ?? []));
    },
  };
  return [over, handlers] as const;
}
