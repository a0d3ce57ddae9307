import { BADGE, C, GLYPH_COLORS, STATE_GLYPHS, spinnerArc, type GlyphPart } from "./glyphs";
import type { CursorRoleKey } from "../../bridge/types";

interface Props {
  k: CursorRoleKey;
  size?: number;
  /** Draw the hot point as a red dot. */
  hot?: boolean;
  /** No spinner animation. */
  still?: boolean;
}

const EDGE = { strokeWidth: 3.2, strokeLinejoin: "round", fillRule: "evenodd" } as const;

function Parts({ parts, fill, stroke }: { parts: GlyphPart[]; fill: string; stroke?: string }) {
  return (
    <>
      {parts.map((p, i) => (
        <path
          key={i}
          d={p.d}
          transform={p.transform}
          fill={fill}
          {...(stroke ? { stroke, ...EDGE } : { fillRule: "evenodd" as const })}
        />
      ))}
    </>
  );
}

/** The standard look of a cursor role, as a decorative SVG. */
export function StateGlyph({ k, size = 40, hot = false, still = false }: Props) {
  const g = STATE_GLYPHS[k];
  const edge: GlyphPart[] = g.badge ? [...g.body, { d: C(BADGE.cx, BADGE.cy, BADGE.r) }] : g.body;
  return (
    <svg
      className="state-glyph"
      viewBox="-4 -4 72 72"
      width={size}
      height={size}
      aria-hidden="true"
      data-key={k}
    >
      <g transform="translate(1.4 2.2)">
        <Parts parts={edge} fill={GLYPH_COLORS.shadow} stroke={GLYPH_COLORS.shadow} />
      </g>
      <Parts parts={edge} fill={GLYPH_COLORS.outline} stroke={GLYPH_COLORS.outline} />
      <Parts parts={g.body} fill={GLYPH_COLORS.body} />
      {g.badge && <circle cx={BADGE.cx} cy={BADGE.cy} r={BADGE.r} fill={GLYPH_COLORS.accent} />}
      {g.marks?.map((m, i) => {
        if (m.kind === "text")
          return (
            <text
              key={i}
              x={m.x}
              y={m.y}
              fontSize={m.size}
              fontFamily="Arial, Helvetica, sans-serif"
              fontWeight={700}
              textAnchor="middle"
              fill={GLYPH_COLORS.white}
            >
              {m.text}
            </text>
          );
        if (m.kind === "stroke")
          return (
            <path
              key={i}
              d={m.d}
              fill="none"
              stroke={GLYPH_COLORS.white}
              strokeWidth={m.width}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          );
        return <path key={i} d={m.d} transform={m.transform} fill={GLYPH_COLORS[m.color]} />;
      })}
      {g.spinner && (
        <path
          className="state-glyph-spinner"
          d={spinnerArc(g.spinner)}
          fill="none"
          stroke={GLYPH_COLORS.accent}
          strokeWidth={g.spinner.width}
          strokeLinecap="round"
        >
          {!still && (
            <animateTransform
              attributeName="transform"
              type="rotate"
              from={`0 ${g.spinner.cx} ${g.spinner.cy}`}
              to={`360 ${g.spinner.cx} ${g.spinner.cy}`}
              dur="1.1s"
              repeatCount="indefinite"
            />
          )}
        </path>
      )}
      {hot && (
        <circle
          className="state-glyph-hot"
          cx={g.hot[0]}
          cy={g.hot[1]}
          r={3.4}
          fill={GLYPH_COLORS.hot}
          stroke="#fff"
          strokeWidth={1.4}
        />
      )}
    </svg>
  );
}
