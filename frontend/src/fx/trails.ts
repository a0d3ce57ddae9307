// The twelve pointer trails, in catalogue order.
import { TAU, byMode, rand, randomGlyph, type TrailDef } from "./core";
import type { FxEngine } from "./engine";
import { around } from "./kinds";

interface AtomState {
  x: number;
  y: number;
  ang: [number, number, number];
}

interface Fly {
  x: number;
  y: number;
  vx: number;
  vy: number;
  ph: number;
  o: number;
  rr: number;
}

const ATOM_SPEED = [5.2, 4.4, 6.1] as const;

function centre(e: FxEngine): [number, number] {
  return [e.px ?? e.w / 2, e.py ?? e.h / 2];
}

function disc(ctx: CanvasRenderingContext2D, x: number, y: number, r: number, alpha: number): void {
  ctx.globalAlpha = alpha;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, TAU);
  ctx.fill();
}

export const TRAIL_DEFS: readonly TrailDef[] = [
  {
    id: "stardust",
    cat: "magic",
    colors: byMode(
      ["#FFE58A", "#FFFFFF", "#9DB8FF", "#FFB3F0"],
      ["#F5B700", "#7C5CFF", "#FF5CA8", "#2E7BFF"],
    ),
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 7, (x, y) =>
        e.add({
          k: "spark",
          x: x + rand(-5, 5),
          y: y + rand(-5, 5),
          vx: rand(-25, 25),
          vy: rand(-10, 40),
          ay: 30,
          life: rand(0.5, 1),
          size: rand(2, 5) * e.sz,
          rot: rand(0, TAU),
          vr: rand(-4, 4),
          ph: rand(0, TAU),
          c: e.col(this),
        }),
      );
    },
  },
  {
    id: "neon",
    cat: "tech",
    colors: byMode(["#2BFFD5", "#7A5CFF"], ["#00B89C", "#6A4CFF"]),
    ribbon: { len: 0.28, width: 7 },
  },
  {
    id: "fire",
    cat: "nature",
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 4, (x, y) =>
        e.add({
          k: "flame",
          x: x + rand(-3, 3),
          y,
          vx: rand(-18, 18),
          vy: rand(-95, -45),
          life: rand(0.45, 0.8),
          size: rand(5, 10) * e.sz,
        }),
      );
    },
  },
  {
    id: "petals",
    cat: "nature",
    colors: byMode(["#FFC4D8", "#FF9BBE", "#FFB0C8"]),
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 16, (x, y) =>
        e.add({
          k: "petal",
          x,
          y,
          vx: rand(-20, 20),
          vy: rand(10, 40),
          ay: 20,
          life: rand(1.2, 1.8),
          size: rand(4, 7) * e.sz,
          rot: rand(0, TAU),
          vr: rand(-3, 3),
          sway: 30,
          sf: 3,
          ph: rand(0, TAU),
          c: e.col(this),
        }),
      );
    },
  },
  {
    id: "bubbles",
    cat: "nature",
    colors: byMode(["#9FE8FF", "#C9F3FF", "#7FD3FF"], ["#33AEE0", "#6CC9F0", "#1E90C8"]),
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 20, (x, y) =>
        e.add({
          k: "bubble",
          x,
          y,
          vx: rand(-10, 10),
          vy: rand(-55, -25),
          life: rand(0.9, 1.5),
          size: rand(3, 8) * e.sz,
          sway: 25,
          sf: 4,
          ph: rand(0, TAU),
          c: e.col(this),
          onDie(engine, b) {
            const size = b.size ?? 0;
            engine.add({
              k: "ring",
              x: b.x,
              y: b.y,
              r0: size,
              r1: 2.2 * size,
              lw: 1.2,
              life: 0.25,
              c: b.c,
            });
          },
        }),
      );
    },
  },
  {
    id: "matrix",
    cat: "tech",
    colors: byMode(["#3CFF8F", "#A6FFC9"], ["#12A150", "#1FBF60"]),
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 14, (x, y) =>
        e.add({
          k: "glyph",
          x,
          y,
          vx: 0,
          vy: rand(50, 110),
          life: rand(0.7, 1.2),
          size: rand(11, 15) * e.sz,
          ch: randomGlyph(),
          c: e.col(this),
        }),
      );
    },
  },
  {
    id: "atom",
    cat: "science",
    colors: byMode(["#7FD3FF", "#B79CFF", "#FFE58A"], ["#2E7BFF", "#7A5CFF", "#F5A300"]),
    update(e, dt) {
      if (!e.att) {
        const [x, y] = centre(e);
        e.att = { x, y, ang: [0, 2.1, 4.2] } satisfies AtomState;
      }
      const s = e.att as AtomState;
      const r = Math.min(1, 14 * dt);
      if (e.inside && e.px !== null && e.py !== null) {
        s.x += (e.px - s.x) * r;
        s.y += (e.py - s.y) * r;
      }
      for (let i = 0; i < 3; i++) s.ang[i] = s.ang[i]! + dt * ATOM_SPEED[i]!;
    },
    draw(e, ctx) {
      const s = e.att as AtomState | null;
      if (!s || !e.inside) return;
      const cols = e.colors(this);
      const rx = 24 * e.sz;
      const ry = 9 * e.sz;
      for (let i = 0; i < 3; i++) {
        const c = cols[i % cols.length]!;
        ctx.save();
        ctx.translate(s.x, s.y);
        ctx.rotate((i * Math.PI) / 3);
        ctx.globalAlpha = 0.35;
        ctx.strokeStyle = c;
        ctx.lineWidth = 1;
        ctx.beginPath();
        ctx.ellipse(0, 0, rx, ry, 0, 0, TAU);
        ctx.stroke();
        ctx.fillStyle = c;
        const ex = Math.cos(s.ang[i]!) * rx;
        const ey = Math.sin(s.ang[i]!) * ry;
        disc(ctx, ex, ey, 7 * e.sz, 0.28);
        disc(ctx, ex, ey, 2.8 * e.sz, 1);
        ctx.restore();
      }
    },
    reach(e, box) {
      const s = e.att as AtomState | null;
      // The orbits' outer radius, the electrons' glow on it and the outline's width.
      if (s && e.inside) around(box, s.x, s.y, 31 * e.sz + 1);
    },
  },
  {
    id: "paws",
    cat: "animals",
    colors: byMode(["#FFB46B", "#FF9F7A"], ["#C86B2A", "#B4553C"]),
    emit(e, x0, y0, x1, y1, d) {
      const o = Math.atan2(y1 - y0, x1 - x0);
      e.along(x0, y0, x1, y1, d, 30, (x, y) => {
        e.side = !e.side;
        const off = e.side ? 7 * e.sz : -7 * e.sz;
        e.add({
          k: "paw",
          x: x - Math.sin(o) * off,
          y: y + Math.cos(o) * off,
          vx: 0,
          vy: 0,
          rot: o + Math.PI / 2,
          size: 7 * e.sz,
          life: 1.6,
          c: e.col(this),
        });
      });
    },
  },
  {
    id: "snowflake",
    cat: "nature",
    colors: byMode(["#FFFFFF", "#CFE8FF"], ["#6F94D6", "#8FB2E6"]),
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 9, (x, y) =>
        e.add({
          k: "flake",
          x,
          y,
          vx: rand(-15, 15),
          vy: rand(20, 50),
          life: rand(1, 1.6),
          size: rand(3, 6) * e.sz,
          rot: rand(0, TAU),
          vr: rand(-2, 2),
          sway: 18,
          sf: 3,
          ph: rand(0, TAU),
          c: e.col(this),
        }),
      );
    },
  },
  {
    id: "comet",
    cat: "science",
    colors: byMode(["#FFFFFF", "#7FD3FF"], ["#2E7BFF", "#7FC4FF"]),
    ribbon: { len: 0.4, width: 10, head: true },
    emit(e, x0, y0, x1, y1, d) {
      e.along(x0, y0, x1, y1, d, 12, (x, y) =>
        e.add({
          k: "dot",
          x: x + rand(-6, 6),
          y: y + rand(-6, 6),
          vx: rand(-12, 12),
          vy: rand(-12, 12),
          life: 0.55,
          size: 1.5 * e.sz,
          shrink: true,
          c: e.col(this),
        }),
      );
    },
  },
  {
    id: "fireflies",
    cat: "animals",
    colors: byMode(["#E6FF6B", "#B8FF6B"], ["#8FA600", "#6E9E00"]),
    update(e, dt) {
      const [cx, cy] = centre(e);
      if (!e.att) {
        const flies: Fly[] = [];
        for (let i = 0; i < 8; i++) {
          flies.push({
            x: cx,
            y: cy,
            vx: 0,
            vy: 0,
            ph: rand(0, TAU),
            o: rand(0, TAU),
            rr: rand(18, 46),
          });
        }
        e.att = flies;
      }
      for (const f of e.att as Fly[]) {
        const tx = cx + Math.cos(0.9 * e.t + f.o) * f.rr * e.sz;
        const ty = cy + Math.sin(1.1 * e.t + f.o) * f.rr * e.sz;
        f.vx = (f.vx + (tx - f.x) * 6 * dt) * 0.92;
        f.vy = (f.vy + (ty - f.y) * 6 * dt) * 0.92;
        f.x += f.vx * dt * 6;
        f.y += f.vy * dt * 6;
      }
    },
    draw(e, ctx) {
      const flies = e.att as Fly[] | null;
      if (!flies) return;
      const cols = e.colors(this);
      flies.forEach((f, i) => {
        const g = 0.5 + 0.5 * Math.sin(3 * e.t + f.ph);
        ctx.fillStyle = cols[i % cols.length]!;
        disc(ctx, f.x, f.y, 9 * e.sz, 0.25 * g);
        disc(ctx, f.x, f.y, 2.4 * e.sz, 0.4 + 0.6 * g);
      });
    },
    reach(e, box) {
      for (const f of (e.att as Fly[] | null) ?? []) around(box, f.x, f.y, 9 * e.sz);
    },
  },
  {
    id: "rainbow",
    cat: "magic",
    ribbon: { len: 0.5, width: 8, rainbow: true },
  },
];
