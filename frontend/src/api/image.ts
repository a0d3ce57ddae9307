/** A thumbnail of a platform image at the given width; the caller chooses the width. */
export function imageUrl(url: string | null | undefined, width: number): string {
  if (!url) return "";
  // Local images (a cover just chosen or sent) are no platform addresses: no thumbnail query.
  if (url.startsWith("blob:") || url.startsWith("data:")) return url;
  return `${url.split("?")[0]}?x-oss-process=image/resize,w_${width}`;
}
