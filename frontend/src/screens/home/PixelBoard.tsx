import { useEffect, useRef, useState } from "react";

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

/** Board units per cell; the board is 15 × 21 cells with the drawing 2 cells in. */
const CELL = 10;
const BOARD_W = 15;
const BOARD_H = 21;

/** Where the pencil's tip rests between build-ups, in board units (cell 12.4, 18.4). */
export const PENCIL_REST = { x: 124, y: 184 } as const;

export interface BoardCell {
  x: number;
  y: number;
  fill: boolean;
}

/** The drawing's cells in reading order, at their board positions (in cells). */
export const BOARD_CELLS: readonly BoardCell[] = PIXEL_ARROW.flatMap((row, y) =>
  [...row].flatMap((c, x) => (c === "." ? [] : [{ x: x + 2, y: y + 2, fill: c === "W" }])),
);

/** When cell k of n shows during a build-up. */
export function cellDelay(k: number, n: number): number {
  return BUILD_MS * (0.08 + (0.8 * k) / Math.max(1, n - 1));
}

export interface PencilStop {
  /** Share of the build-up, 0 to 1. */
  offset: number;
  x: number;
  y: number;
}

/** The pencil's path through a build-up: from the rest to the centre of each cell at the
 *  moment that cell shows, and back to the rest; straight lines in between. */
export function pencilPath(cells: readonly BoardCell[] = BOARD_CELLS): PencilStop[] {
  const rest = { ...PENCIL_REST };
  return [
    { offset: 0, ...rest },
    ...cells.map((c, k) => ({
      offset: cellDelay(k, cells.length) / BUILD_MS,
      x: c.x * CELL + CELL / 2,
      y: c.y * CELL + CELL / 2,
    })),
    { offset: 1, ...rest },
  ];
}

const KEYFRAMES = "pb-pencil";

/** The pencil's journey as one CSS animation, so that it runs, stops and pauses as the cells'
 *  pop-ins do: no timer of its own. */
function pencilKeyframes(): string {
  const stops = pencilPath().map(
    (s) => `${+(s.offset * 100).toFixed(4)}%{transform:translate(${s.x}px,${s.y}px)}`,
  );
  return `@keyframes ${KEYFRAMES}{${stops.join("")}}`;
}

/** Puts the pencil's keyframes into the document once. */
function ensurePencilKeyframes(): void {
  if (typeof document === "undefined" || document.querySelector("style[data-pixel-board]")) return;
  const style = document.createElement("style");
  style.setAttribute("data-pixel-board", "");
  style.textContent = pencilKeyframes();
  document.head.appendChild(style);
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The drawn pencil, its tip at the origin, pointing to the top left. */
function Pencil() {
  return (
    <g transform="rotate(45) scale(1.25)">
      <polygon points="0,0 6,-2.5 6,2.5" fill="#F4D7A8" />
      <polygon points="0,0 2.4,-1 2.4,1" fill="#2A2F45" />
      <rect x={6} y={-2.5} width={11} height={5} fill="#FFC23D" />
      <rect x={6} y={0.5} width={11} height={1.3} fill="#F0A81E" />
      <rect x={18.5} y={-2.5} width={5} height={5} rx={1.4} fill="#FF8FB3" />
      <rect x={17} y={-2.5} width={2.5} height={5} fill="#C9CEDA" />
    </g>
  );
}

/** The upload tile's drawing: the arrow cells pop in one by one while a pencil draws them. */
export function PixelBoard({ replay }: { replay: number }) {
  const cells = BOARD_CELLS;
  const [run, setRun] = useState(0);
  const last = useRef(-Infinity);
  useEffect(() => {
    if (reducedMotion()) return;
    const now = Date.now();
    if (now - last.current < BUILD_MS) return;
    last.current = now;
    ensurePencilKeyframes();
    setRun((r) => r + 1);
  }, [replay]);
  const still = reducedMotion();
  const w = BOARD_W * CELL;
  const h = BOARD_H * CELL;
  return (
    <svg className="pixel-board" viewBox={`0 0 ${w} ${h}`} aria-hidden="true">
      <defs>
        <linearGradient id="pb-fill" gradientUnits="userSpaceOnUse" x1="0" y1="20" x2="90" y2="190">
          <stop offset="0" stopColor="#4B83FF" />
          <stop offset="0.55" stopColor="#8B5CF6" />
          <stop offset="1" stopColor="#FF5CA8" />
        </linearGradient>
        <pattern id="pb-dots" width={CELL} height={CELL} patternUnits="userSpaceOnUse">
          <circle className="pb-dot" cx={CELL / 2} cy={CELL / 2} r={1} />
        </pattern>
        <radialGradient id="pb-fade-glow">
          <stop offset="0.3" stopColor="#fff" />
          <stop offset="1" stopColor="#000" />
        </radialGradient>
        <mask id="pb-fade" maskUnits="userSpaceOnUse" x={0} y={0} width={w} height={h}>
          <rect width={w} height={h} fill="url(#pb-fade-glow)" />
        </mask>
      </defs>
      <rect className="pb-grid" width={w} height={h} fill="url(#pb-dots)" mask="url(#pb-fade)" />
      <g key={run} className={still ? "" : "pb-build"}>
        {cells.map((c, k) => (
          <rect
            key={k}
            x={c.x * CELL + 0.6}
            y={c.y * CELL + 0.6}
            width={8.8}
            height={8.8}
            rx={1.6}
            className={c.fill ? "pb-w" : "pb-x"}
            style={still ? undefined : { animationDelay: `${cellDelay(k, cells.length)}ms` }}
          />
        ))}
      </g>
      <g
        key={`pencil-${run}`}
        className={still || run === 0 ? "pb-pencil" : "pb-pencil pb-pencil-run"}
        transform={`translate(${PENCIL_REST.x} ${PENCIL_REST.y})`}
      >
        <Pencil />
      </g>
    </svg>
  );
}
