import { useCallback, useRef, type ReactElement } from "react";

/** A hidden file input and a function that opens it; the same file can be chosen twice. */
export function useFilePicker(
  accept: string,
  onFiles: (files: File[]) => void,
  multiple = false,
): [ReactElement, () => void] {
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef(onFiles);
  latest.current = onFiles;
  const input = (
    <input
      ref={ref}
      type="file"
      hidden
      accept={accept}
      multiple={multiple}
      onChange={(e) => {
        const files = Array.from(e.currentTarget.files ?? []);
        e.currentTarget.value = "";
        if (files.length > 0) latest.current(files);
      }}
    />
  );
  const open = useCallback(() => ref.current?.click(), []);
  return [input, open];
}
