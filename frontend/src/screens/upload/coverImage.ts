// Covers as the platform shows them: the image fitted whole into a 5:3 frame, the empty space
// filled with the image's edge colour. The page previews that and scales large stills down first.

export const COVER_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const COVER_MAX_BYTES = 31_457_280;

export type CoverCheck = "ok" | "badType" | "tooBig";

/** Type and size, judged before anything is decoded. */
export function checkCoverFile(file: { type: string; size: number }): CoverCheck {
  if (!(COVER_TYPES as readonly string[]).includes(file.type)) return "badType";
  if (file.size > COVER_MAX_BYTES) return "tooBig";
  return "ok";
}

/** The scale that fits an image into 2000 x 1200; 1 or more means it fits as it is. */
export function coverScale(width: number, height: number): number {
  return Math.min(2000 / width, 1200 / height);
}

/**
 * The edge colour of RGBA pixels: the two outermost rows and columns on every side (corners
 * counted more than once); "transparent" when any of them is not opaque, else the median of
 * each channel.
 */
export function edgeColorOf(px: Uint8ClampedArray, width: number, height: number): string {
  const r: number[] = [];
  const g: number[] = [];
  const b: number[] = [];
  let clear = false;
  const take = (x: number, y: number) => {
    const i = (y * width + x) * 4;
    if (px[i + 3] < 250) clear = true;
    r.push(px[i]);
    g.push(px[i + 1]);
    b.push(px[i + 2]);
  };
  const rows = Math.min(2, height);
  const cols = Math.min(2, width);
  for (let k = 0; k < rows; k++)
    for (let x = 0; x < width; x++) {
      take(x, k);
      take(x, height - 1 - k);
    }
  for (let k = 0; k < cols; k++)
    for (let y = 0; y < height; y++) {
      take(k, y);
      take(width - 1 - k, y);
    }
  if (clear) return "transparent";
  const mid = (v: number[]) => v.sort((p, q) => p - q)[Math.floor(v.length / 2)];
  return `rgb(${mid(r)}, ${mid(g)}, ${mid(b)})`;
}

function decode(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("the image does not decode"));
    img.src = url;
  });
}

function encode(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

/** Whether a canvas has any pixel that is not fully opaque. */
function hasAlpha(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D): boolean {
  const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 3; i < px.length; i += 4) if (px[i] < 255) return true;
  return false;
}

/** The file to send: large stills scaled to fit 2000 x 1200 when that makes them smaller. */
export async function fitCoverImage(file: File): Promise<File> {
  if (file.type === "image/gif") return file;
  const url = URL.createObjectURL(file);
  try {
    const img = await decode(url);
    const r = coverScale(img.naturalWidth, img.naturalHeight);
    if (r >= 1) return file;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(img.naturalWidth * r);
    canvas.height = Math.round(img.naturalHeight * r);
    const ctx = canvas.getContext("2d");
    if (!ctx) return file;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    // A WebP with transparency stays lossless PNG: JPEG would lose its alpha.
    const png = file.type === "image/png" || (file.type === "image/webp" && hasAlpha(canvas, ctx));
    const blob = await encode(canvas, png ? "image/png" : "image/jpeg", png ? undefined : 0.95);
    if (!blob || blob.size >= file.size) return file;
    return new File([blob], png ? "cover.png" : "cover.jpg", {
      type: png ? "image/png" : "image/jpeg",
    });
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The colour the platform fills a cover's empty space with. */
export async function coverEdgeColor(url: string): Promise<string> {
  const img = await decode(url);
  const s = Math.min(1, 400 / Math.max(img.naturalWidth, img.naturalHeight));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(4, Math.round(img.naturalWidth * s));
  canvas.height = Math.max(4, Math.round(img.naturalHeight * s));
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return "transparent";
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return edgeColorOf(
    ctx.getImageData(0, 0, canvas.width, canvas.height).data,
    canvas.width,
    canvas.height,
  );
}
