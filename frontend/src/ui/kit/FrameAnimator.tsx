import { useEffect, useMemo, useState } from "react";
import { useAppStore } from "../../stores/app";

export interface FrameAnimatorProps {
  urlOf: (index: number) => string;
  count: number;
  frameMs: number;
  className?: string;
  alt?: string;
}

/** An image that cycles through the frames urlOf(0) .. urlOf(count − 1). */
export function FrameAnimator({ urlOf, count, frameMs, className, alt = "" }: FrameAnimatorProps) {
  const urls = useMemo(() => {
    const list: string[] = [];
    for (let i = 0; i < Math.max(count, 1); i++) list.push(urlOf(i));
    return list;
  }, [urlOf, count]);
  const key = urls.join("\n");
  const [frame, setFrame] = useState(0);
  const seen = useAppStore((s) => s.seen);

  useEffect(() => {
    setFrame(0);
  }, [key, frameMs]);

  useEffect(() => {
    if (urls.length < 2 || !seen) return;
    // Preload so the first cycle does not flicker while frames arrive.
    for (const u of urls) {
      const img = new Image();
      img.src = u;
    }
    const id = window.setInterval(
      () => setFrame((f) => (f + 1) % urls.length),
      Math.max(frameMs, 16),
    );
    return () => window.clearInterval(id);
    // The list is compared by its content, not by identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, frameMs, seen]);

  return (
    <img
      className={className}
      src={urls[Math.min(frame, urls.length - 1)]}
      alt={alt}
      draggable={false}
    />
  );
}
