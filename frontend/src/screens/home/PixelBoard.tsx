import { useEffect, useMemo, useRef, useState } from "react";

export const PIXEL_ARROW = [
  "X..........",
  "XX.........",
  "XWX........",
  "XWWX.......",
  "XWWWX......",
  "XWWWWX.....",
  "XWWWWWX....",
  "XWWWWWWX...",
  "XWWWWWWWX..",
  "XWWWWWWWWX.",
  "XWWWWWXXXXX",
  "XWWXWWX....",
  "XWX.XWWX...",
  "XX..XWWX...",
  "X....XWWX..",
  ".....XWWX..",
  "......XX...",
];

export const BUILD_MS = 2400;

/** When cell k of n shows during a build-up. */
export function cellDelay(k: number, n: number): number {
  return BUILD_MS * (0.08 + (0.8 * k) / Math.max(1, n - 1));
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The upload tile's drawing: the arrow cells pop in one by one. */
export function PixelBoard({ replay }: { replay: number }) {
  const cells = useMemo(() => {
    const out: { x: number; y: number; fill: boolean }[] = [];
    PIXEL_ARROW.forEach((row, y) =>
      [...row].forEach((c, x) => {
        if (c !== ".") out.push({ x: x + 2, y: y + 2, fill: c === "W" });
      }),
    );
    return out;
  }, []);
  const [run, setRun] = useState(0);
  const last = useRef(-Infinity);
  useEffect(() => {
    if (reducedMotion()) return;
    const now = Date.now();
    if (now - last.current < BUILD_MS) return;
    last.current = now;
    setRun((r) => r + 1);
  }, [replay]);
  const still = reducedMotion();
  return (
    <svg className="pixel-board" viewBox="0 0 150 210" aria-hidden="true">
      <defs>
        <linearGradient id="pb-fill" gradientUnits="userSpaceOnUse" x1="0" y1="20" x2="90" y2="190">
          <stop offset="0" stopColor="#4B83FF" />
          <stop offset="0.55" stopColor="#8B5CF6" />
          <stop offset="1" stopColor="#FF5CA8" />
        </linearGradient>
      </defs>
      <g key={run} className={still ? "" : "pb-build"}>
        {cells.map((c, k) => (
          <rect
            key={k}
            x={c.x * 10 + 0.6}
            y={c.y * 10 + 0.6}
            width={8.8}
            height={8.8}
            rx={1.6}
            className={c.fill ? "pb-w" : "pb-x"}
            style={still ? undefined : { animationDelay: `${cellDelay(k, cells.length)}ms` }}
          />
        ))}
      </g>
    </svg>
  );
}
