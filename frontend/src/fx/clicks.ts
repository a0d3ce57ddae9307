// The six click effects, fired once per press, in catalogue order.
import { TAU, byMode, rand, type ClickDef } from "./core";

export const CLICK_DEFS: readonly ClickDef[] = [
  {
    id: "ripple",
    cat: "nature",
    colors: byMode(["#7FD3FF", "#B6F0FF"], ["#2E7BFF", "#00A6E0"]),
    fire(e, x, y) {
      for (let i = 0; i < 3; i++) {
        e.add({
          k: "ring",
          x,
          y,
          r0: 2,
          r1: (30 + 14 * i) * e.sz,
          lw: 2.4,
          del: 0.08 * i,
          life: 0.6 + 0.08 * i,
          c: e.col(this),
        });
      }
    },
  },
  {
    id: "burst",
    cat: "magic",
    colors: byMode(["#FFD166", "#FF5C8A", "#4CC9F0", "#8BE15A", "#B48CFF"]),
    fire(e, x, y) {
      const n = Math.round(26 * e.k);
      for (let i = 0; i < n; i++) {
        const a = rand(0, TAU);
        const v = rand(120, 320) * e.sz;
        e.add({
          k: "streak",
          x,
          y,
          vx: Math.cos(a) * v,
          vy: Math.sin(a) * v,
          ay: 260,
          drag: 1.6,
          life: rand(0.6, 1),
          size: rand(1.6, 2.8),
          c: e.col(this),
        });
      }
      e.add({ k: "ring", x, y, r0: 2, r1: 22 * e.sz, lw: 3, life: 0.3, c: "#FFE8A0" });
    },
  },
  {
    id: "hearts",
    cat: "cute",
    colors: byMode(["#FF5C8A", "#FF8FB3", "#FF3D6E"]),
    fire(e, x, y) {
      for (let i = 0; i < 5; i++) {
        e.add({
          k: "heart",
          x: x + rand(-8, 8),
          y,
          vx: rand(-50, 50),
          vy: rand(-150, -80),
          drag: 1.4,
          life: rand(0.8, 1.2),
          size: rand(5, 9) * e.sz,
          sway: 30,
          sf: 6,
          ph: rand(0, TAU),
          c: e.col(this),
        });
      }
    },
  },
  {
    id: "rune",
    cat: "magic",
    colors: byMode(["#B79CFF", "#FFD27A"], ["#7A5CFF", "#E09A00"]),
    fire(e, x, y) {
      e.add({ k: "rune", x, y, vx: 0, vy: 0, r: 44 * e.sz, life: 1.1, c: e.col(this) });
      for (let i = 0; i < 8; i++) {
        const a = rand(0, TAU);
        e.add({
          k: "spark",
          x: x + Math.cos(a) * 30 * e.sz,
          y: y + Math.sin(a) * 30 * e.sz,
          vx: 30 * Math.cos(a),
          vy: 30 * Math.sin(a),
          life: 0.8,
          size: 3 * e.sz,
          rot: a,
          vr: 3,
          ph: 0,
          c: e.col(this),
        });
      }
    },
  },
  {
    id: "shock",
    cat: "tech",
    colors: byMode(["#9EF3FF", "#FFFFFF", "#7AA8FF"], ["#2E7BFF", "#00B8D9", "#7A5CFF"]),
    fire(e, x, y) {
      for (let i = 0; i < 6; i++) {
        const th = (i / 6) * TAU + rand(-0.3, 0.3);
        const len = rand(40, 70) * e.sz;
        const pts: [number, number][] = [[x, y]];
        for (let j = 1; j <= 6; j++) {
          const f = j / 6;
          const s = rand(-7, 7);
          pts.push([
            x + Math.cos(th) * len * f - Math.sin(th) * s,
            y + Math.sin(th) * len * f + Math.cos(th) * s,
          ]);
        }
        e.add({ k: "bolt", x, y, vx: 0, vy: 0, pts, life: 0.28, c: e.col(this) });
      }
      e.add({ k: "ring", x, y, r0: 4, r1: 18 * e.sz, lw: 3, life: 0.22, c: e.col(this) });
    },
  },
  {
    id: "combo",
    cat: "tech",
    fire(e, x, y) {
      e.combo = e.t - e.lastClick < 0.7 ? e.combo + 1 : 1;
      e.lastClick = e.t;
      e.add({
        k: "text",
        x,
        y: y - 16,
        vx: 0,
        vy: -55,
        life: 0.8,
        txt: `×${e.combo}`,
        size: (15 + 1.6 * Math.min(e.combo, 10)) * e.sz,
        c: e.combo >= 5 ? "#FF5C8A" : "#FFD166",
      });
      e.add({ k: "ring", x, y, r0: 2, r1: 16 * e.sz, lw: 2, life: 0.25, c: "#FFD166" });
    },
  },
];
