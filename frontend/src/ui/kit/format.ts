/** A number in the language's compact notation with at most one fraction digit (1.2万, 12K). */
export function formatCompact(n: number, language: string): string {
  return new Intl.NumberFormat(language, { notation: "compact", maximumFractionDigits: 1 }).format(
    n,
  );
}

/** A date from ms since the epoch or a date-time text; the empty text when it is not a date. */
export function formatDate(value: number | string | null | undefined, language: string): string {
  let d: Date;
  if (typeof value === "number") d = new Date(value);
  else if (typeof value === "string") d = new Date(value.replace(" ", "T"));
  else return "";
  if (Number.isNaN(d.getTime())) return "";
  return new Intl.DateTimeFormat(language, {
    year: "numeric",
    month: "short",
    day: "numeric",
  }).format(d);
}

/** The width asked of the thumbnail service for card covers: doubled on dense screens. */
export function coverWidth(w = 500): number {
  const dpr = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  return dpr > 1 ? 2 * w : w;
}

/** A byte count as "N KB" (at least 1 KB for a non-zero count) or "N.N MB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 KB";
  if (n < 1048576) return `${Math.max(1, Math.round(n / 1024))} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
