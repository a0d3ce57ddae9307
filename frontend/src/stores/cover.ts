import { create } from "zustand";

// The cover chosen for the next upload, held outside the draft until that upload sends it.
export interface CoverData {
  /** The draft session (as text) the cover belongs to. */
  session: string | null;
  /** The new cover to send, already fitted. */
  file: File | null;
  /** An object URL of `file`. */
  preview: string | null;
  /** The cover the uploaded skin already has (or the one just sent). */
  existing: string | null;
  /** The existing cover was removed: the next upload sends the removal. */
  remove: boolean;
  /** What shows behind a new image: "transparent" or a CSS rgb() colour. */
  fill: string;
}

export interface CoverActions {
  reset: (session: string | null, existing: string | null) => void;
  pick: (file: File, fill: string, preview: string) => void;
  clear: () => void;
  sent: () => void;
}

export function initialCoverData(): CoverData {
  return {
    session: null,
    file: null,
    preview: null,
    existing: null,
    remove: false,
    fill: "transparent",
  };
}

const revoke = (url: string | null) => {
  if (url) URL.revokeObjectURL(url);
};

export const useCoverStore = create<CoverData & CoverActions>()((set, get) => ({
  ...initialCoverData(),
  reset: (session, existing) => {
    revoke(get().preview);
    set({ session, existing, file: null, preview: null, remove: false, fill: "transparent" });
  },
  pick: (file, fill, preview) => {
    const old = get().preview;
    if (old !== preview) revoke(old);
    set({ file, fill, preview, remove: false });
  },
  clear: () => {
    revoke(get().preview);
    set({ file: null, preview: null, remove: get().existing !== null, fill: "transparent" });
  },
  sent: () => {
    const { file, preview, remove, existing } = get();
    // The sent file's object URL is kept: it now shows the uploaded cover.
    const next = file ? preview : remove ? null : existing;
    set({ existing: next, file: null, preview: null, remove: false });
  },
}));
