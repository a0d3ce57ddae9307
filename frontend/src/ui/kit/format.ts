/** A number in the language's compact notation with at most one fraction digit (1.2万, 12K). */
export function formatCompact(n: number, language: string): string {
  return new Intl.NumberFormat(language, { notation: "compact", maximumFractionDigits: 1 }).format(n);
}

/** A date from ms since the epoch or a date-time text; the empty text when it is not a date. */
export function formatDate(value: number | string | null | undefined, language: string): string {
  let d: Date;
  if (typeof value === "number") d = new Date(value);
  else if (typeof value === "string") d = new Date(value.replace(" ", "T"));
  else return "";
  if (Number.isNaN(d.getTime())) return "";
  return new Intl.DateTimeFormat(language, { year: "numeric", month: "short", day: "numeric" }).format(d);
}

/** The width asked of the thumbnail service for card covers: doubled on dense screens. */
export function coverWidth(w = 500): number {
  const dpr = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  return dpr > 1 ? 2 * w : w;
}
