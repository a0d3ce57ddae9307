// The five screen effects: they fill the whole canvas and run without pointer input. Their
// colours are fixed (no tint), and their element counts follow the canvas area and intensity.
import { TAU, rand, type ScreenDef } from "./core";
import type { FxEngine } from "./engine";

interface Flake {
  x: number;
  y: number;
  r: number;
  sp: number;
  ph: number;
}
interface Star {
  x: number;
  y: number;
  r: number;
  tw: number;
  ph: number;
}
interface Shooting {
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
}
interface StarState {
  stars: Star[];
  shoot: Shooting | null;
  cd: number;
}
interface Drop {
  x: number;
  y: number;
  len: number;
  sp: number;
}
interface Petal {
  x: number;
  y: number;
  size: number;
  rot: number;
  spin: number;
  sp: number;
  ph: number;
}

/** Number of elements for one per `area` square pixels at the engine's intensity. */
function countFor(e: FxEngine, area: number): number {
  return Math.round(((e.w * e.h) / area) * e.k);
}

function many<T>(n: number, make: () => T): T[] {
  const out: T[] = [];
  for (let i = 0; i < n; i++) out.push(make());
  return out;
}

const ALPHA_STEPS = 32;

const AURORA = [
  ["rgba(80,255,180,", 0.12],
  ["rgba(90,170,255,", 0.19],
  ["rgba(190,120,255,", 0.26],
] as const;

export const SCREEN_DEFS: readonly ScreenDef[] = [
  {
    id: "snowfall",
    cat: "nature",
    init: (e) =>
      many<Flake>(countFor(e, 9000), () => ({
        x: rand(0, e.w),
        y: rand(0, e.h),
        r: rand(1, 3.2),
        sp: rand(18, 55),
        ph: rand(0, TAU),
      })),
    step(e, dt) {
      for (const f of e.scr as Flake[]) {
        f.y += f.sp * dt;
        f.x += Math.sin(0.8 * e.t + f.ph) * 12 * dt;
        if (f.y > e.h + 5) {
          f.y = -5;
          f.x = rand(0, e.w);
        }
      }
    },
    draw(e, ctx) {
      ctx.fillStyle = e.dark ? "#FFFFFF" : "#9DB0D3";
      ctx.globalAlpha = 0.8;
      ctx.beginPath();
      for (const f of e.scr as Flake[]) {
        ctx.moveTo(f.x + f.r, f.y);
        ctx.arc(f.x, f.y, f.r, 0, TAU);
      }
      ctx.fill();
    },
  },
  {
    id: "starfield",
    cat: "science",
    init: (e): StarState => ({
      stars: many<Star>(countFor(e, 4500), () => ({
        x: rand(0, e.w),
        y: rand(0, e.h),
        r: rand(0.5, 1.6),
        tw: rand(1, 3),
        ph: rand(0, TAU),
      })),
      shoot: null,
      cd: rand(1, 3),
    }),
    step(e, dt) {
      const s = e.scr as StarState;
      s.cd -= dt;
      if (s.cd <= 0 && !s.shoot) {
        s.shoot = {
          x: rand(0.2 * e.w, e.w),
          y: rand(0, 0.4 * e.h),
          vx: -rand(380, 520),
          vy: rand(140, 220),
          life: 0.9,
        };
        s.cd = rand(2.5, 5);
      }
      if (s.shoot) {
        s.shoot.x += s.shoot.vx * dt;
        s.shoot.y += s.shoot.vy * dt;
        s.shoot.life -= dt;
        if (s.shoot.life <= 0) s.shoot = null;
      }
    },
    draw(e, ctx) {
      const s = e.scr as StarState;
      const c = e.dark ? "#FFFFFF" : "#5B6B92";
      ctx.fillStyle = c;
      // Hundreds of stars on a monitor: one fill per step of brightness instead of one per star
      // (steps of 1/32 in alpha are not visible).
      const bins: Star[][] = Array.from({ length: ALPHA_STEPS + 1 }, () => []);
      for (const st of s.stars) {
        const alpha = 0.25 + 0.75 * Math.abs(Math.sin(st.tw * e.t + st.ph));
        bins[Math.round(alpha * ALPHA_STEPS)]!.push(st);
      }
      bins.forEach((stars, i) => {
        if (stars.length === 0) return;
        ctx.globalAlpha = i / ALPHA_STEPS;
        ctx.beginPath();
        for (const st of stars) {
          ctx.moveTo(st.x + st.r, st.y);
          ctx.arc(st.x, st.y, st.r, 0, TAU);
        }
        ctx.fill();
      });
      const sh = s.shoot;
      if (sh) {
        ctx.globalAlpha = Math.min(1, 2 * sh.life);
        ctx.strokeStyle = c;
        ctx.lineWidth = 1.6;
        ctx.beginPath();
        ctx.moveTo(sh.x, sh.y);
        ctx.lineTo(sh.x - 0.12 * sh.vx, sh.y - 0.12 * sh.vy);
        ctx.stroke();
      }
    },
  },
  {
    id: "rain",
    cat: "nature",
    init: (e) =>
      many<Drop>(countFor(e, 6000), () => ({
        x: rand(0, e.w),
        y: rand(0, e.h),
        len: rand(8, 18),
        sp: rand(420, 680),
      })),
    step(e, dt) {
      for (const d of e.scr as Drop[]) {
        d.y += d.sp * dt;
        d.x -= 0.18 * d.sp * dt;
        if (d.y > e.h + 20) {
          d.y = -20;
          d.x = rand(0, e.w + 60);
        }
      }
    },
    draw(e, ctx) {
      ctx.strokeStyle = e.dark ? "rgba(170,200,255,.5)" : "rgba(70,100,160,.38)";
      ctx.lineWidth = 1;
      ctx.beginPath();
      for (const d of e.scr as Drop[]) {
        ctx.moveTo(d.x, d.y);
        ctx.lineTo(d.x + 0.18 * d.len, d.y - d.len);
      }
      ctx.stroke();
    },
  },
  {
    id: "sakura",
    cat: "nature",
    init: (e) =>
      many<Petal>(countFor(e, 20000) + 3, () => ({
        x: rand(0, e.w),
        y: rand(0, e.h),
        size: rand(3.5, 6.5),
        rot: rand(0, TAU),
        spin: rand(-2, 2),
        sp: rand(25, 60),
        ph: rand(0, TAU),
      })),
    step(e, dt) {
      for (const p of e.scr as Petal[]) {
        p.y += p.sp * dt;
        p.x += Math.sin(e.t + p.ph) * 26 * dt + 10 * dt;
        p.rot += p.spin * dt;
        if (p.y > e.h + 10) {
          p.y = -10;
          p.x = rand(-20, e.w);
        }
      }
    },
    draw(e, ctx) {
      ctx.globalAlpha = 0.85;
      (e.scr as Petal[]).forEach((p, n) => {
        ctx.fillStyle = n % 2 === 1 ? "#FFB7CF" : "#FF8FB3";
        ctx.beginPath();
        ctx.ellipse(p.x, p.y, p.size, 0.55 * p.size, p.rot, 0, TAU);
        ctx.fill();
      });
    },
  },
  {
    id: "aurora",
    cat: "science",
    init: () => ({}),
    step() {},
    draw(e, ctx) {
      const { w, h, t } = e;
      AURORA.forEach(([stem, height], i) => {
        const base = h * height;
        const A = 0.05 * h;
        const D = 0.16 * h;
        const u = (x: number) =>
          base +
          Math.sin(0.004 * x + 0.35 * (i + 1) * t + i) * A +
          Math.sin(0.011 * x - 0.5 * t) * 0.35 * A;
        const g = ctx.createLinearGradient(0, base - A, 0, base + D);
        g.addColorStop(0, `${stem}0)`);
        g.addColorStop(0.35, `${stem}${e.dark ? 0.32 : 0.2})`);
        g.addColorStop(1, `${stem}0)`);
        ctx.beginPath();
        ctx.moveTo(0, u(0));
        for (let x = 0; x <= w + 24; x += 24) ctx.lineTo(x, u(x));
        for (let x = w + 24; x >= 0; x -= 24) ctx.lineTo(x, u(x) + D);
        ctx.closePath();
        ctx.globalAlpha = 1;
        ctx.fillStyle = g;
        ctx.fill();
      });
    },
  },
];
