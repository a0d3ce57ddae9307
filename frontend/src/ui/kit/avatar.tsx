import { useState } from "react";

export const AVATAR_COLORS = ["#FF7A59", "#5B8CFF", "#20B486", "#B36BFF", "#E29A00", "#FF5C8A"];

/** A stable colour per name: h = h × 31 + code point over the name, as an unsigned 32-bit number. */
export function avatarColor(name: string): string {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return AVATAR_COLORS[h % AVATAR_COLORS.length];
}

export interface AvatarProps {
  name: string;
  src?: string | null;
  className?: string;
}

export function Avatar({ name, src, className = "mini-av" }: AvatarProps) {
  // Remember the one source that failed; a different source is tried afresh.
  const [failed, setFailed] = useState<string | null>(null);
  if (src && src !== failed) {
    return (
      <img
        className={className}
        src={src}
        alt=""
        loading="lazy"
        draggable={false}
        onError={() => setFailed(src)}
      />
    );
  }
  const first = [...name][0] ?? "?";
  return (
    <span
      className={`${className} av-letter`}
      style={{ background: avatarColor(name) }}
      aria-hidden="true"
    >
      {first}
    </span>
  );
}
