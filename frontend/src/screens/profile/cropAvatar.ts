export const AVATAR_MAX = 512;

/** The centred square of a picture, at most 512 px, as a JPEG file on white. */
export async function cropAvatar(file: Blob): Promise<File> {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    try {
      await img.decode();
    } catch {
      throw new Error("decode");
    }
    const n = Math.min(img.naturalWidth, img.naturalHeight);
    if (n <= 0) throw new Error("decode");
    const r = Math.min(AVATAR_MAX, n);
    const canvas = document.createElement("canvas");
    canvas.width = r;
    canvas.height = r;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("encode");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, r, r);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(img, (img.naturalWidth - n) / 2, (img.naturalHeight - n) / 2, n, n, 0, 0, r, r);
    const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, "image/jpeg", 0.9));
    if (!blob) throw new Error("encode");
    return new File([blob], "avatar.jpg", { type: "image/jpeg" });
  } finally {
    URL.revokeObjectURL(url);
  }
}
