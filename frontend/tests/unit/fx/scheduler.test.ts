import { describe, expect, it } from "vitest";
import { FrameScheduler, type FrameClock, type ScheduledEngine } from "../../../src/fx/scheduler";

/** A display that refreshes at `hz`, its first frame `phase` ms after time 0. */
function display(hz: number, phase = 1) {
  let now = 0;
  let pending: ((t: number) => void) | null = null;
  let id = 0;
  let nextVsync = phase;
  const clock: FrameClock = {
    now: () => now,
    request(cb) {
      pending = cb;
      return ++id;
    },
  };
  return {
    clock,
    /** Runs display frames until `ms`; answers how many frame callbacks ran. */
    runUntil(ms: number): number {
      let n = 0;
      while (nextVsync <= ms) {
        now = nextVsync;
        nextVsync += 1000 / hz;
        const cb = pending;
        pending = null;
        if (cb) {
          cb(now);
          n++;
        }
      }
      now = ms;
      return n;
    },
    /** The display delivers no frame for `ms`. */
    stall(ms: number) {
      nextVsync += ms;
    },
    get pending() {
      return pending !== null;
    },
  };
}

function engine(opts: { idle?: boolean; tile?: boolean } = {}) {
  const e = {
    cv: { isConnected: true },
    tile: opts.tile ?? false,
    offscreen: false,
    dts: [] as number[],
    draws: 0,
    idleNow: opts.idle ?? false,
    step(dt: number) {
      e.dts.push(dt);
    },
    draw() {
      e.draws++;
    },
    idle: () => e.idleNow,
  };
  return e satisfies ScheduledEngine;
}

describe("frame scheduler", () => {
  it.each([
    // display Hz, cap, frames drawn in one second, mean dt in ms
    [60, 60, 60, 16.7],
    [60, 30, 30, 33.3],
    [75, 60, 60, 16.7],
    [144, 60, 60, 16.7],
    [120, 30, 30, 33.3],
    [60, 500, 60, 16.7],
  ])("a %i Hz display with a cap of %i draws %i frames a second", (hz, fps, drawn, dtMs) => {
    const d = display(hz);
    const s = new FrameScheduler(d.clock);
    s.fps = fps;
    const e = s.add(engine());
    d.runUntil(1000);
    expect(Math.abs(e.draws - drawn)).toBeLessThanOrEqual(1);
    // Frames sit on the display's grid, so single steps vary; their mean is the cap's period.
    const mean = e.dts.slice(1).reduce((a, b) => a + b, 0) / (e.dts.length - 1);
    expect(Math.abs(mean * 1000 - dtMs)).toBeLessThan(1);
  });

  it("with a cap of 0 draws nothing while frame requests go on", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    s.fps = 0;
    const e = s.add(engine());
    const ticks = d.runUntil(500);
    expect(e.draws).toBe(0);
    expect(ticks).toBeGreaterThanOrEqual(29);
    expect(s.ticks).toBe(ticks);
    expect(d.pending).toBe(true);
  });

  it("stops when every engine is idle, a still tile included, and a kick after a pause keeps the pause out of dt", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    const e = s.add(engine({ idle: true }));
    d.runUntil(100);
    expect(e.draws).toBe(1);
    expect(d.pending).toBe(false);

    d.runUntil(5000);
    s.kick();
    d.runUntil(5100);
    expect(e.dts.at(-1)! * 1000).toBeLessThan(20);

    const tile = s.add(engine({ idle: true, tile: true }));
    d.runUntil(6000);
    expect(tile.draws).toBe(1);
    expect(d.pending).toBe(false);
    tile.idleNow = false;
    s.kick();
    d.runUntil(7000);
    expect(tile.draws).toBeGreaterThan(50);
    expect(d.pending).toBe(true);
  });

  it("runs no frame while paused and resumes with the pause kept out of dt", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    const e = s.add(engine());
    d.runUntil(500);
    const drawn = e.draws;
    const ticks = s.ticks;
    s.paused = true;
    d.runUntil(3000);
    expect(d.pending).toBe(false);
    expect(s.ticks - ticks).toBeLessThanOrEqual(1); // the frame already asked for ends the loop
    expect(e.draws).toBe(drawn);
    s.kick(); // a pointer event while paused starts nothing
    d.runUntil(3500);
    expect(e.draws).toBe(drawn);
    s.paused = false;
    d.runUntil(4000);
    expect(e.draws).toBeGreaterThan(drawn + 25);
    expect(Math.max(...e.dts) * 1000).toBeLessThan(20);
  });

  it("skips an engine scrolled out of view, and runs no loop for it alone", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    const seen = s.add(engine());
    const hidden = s.add(engine());
    hidden.offscreen = true;
    d.runUntil(500);
    expect(hidden.draws).toBe(0);
    expect(seen.draws).toBeGreaterThan(25);
    seen.idleNow = true;
    d.runUntil(600);
    expect(d.pending).toBe(false);
    hidden.offscreen = false;
    s.kick();
    d.runUntil(1000);
    expect(hidden.draws).toBeGreaterThan(20);
  });

  it("caps dt at 50 ms after a stalled frame and then keeps the cap's rate without a burst", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    s.fps = 30;
    const e = s.add(engine());
    const times: number[] = [];
    e.draw = () => {
      e.draws++;
      times.push(d.clock.now());
    };
    d.runUntil(200);
    d.stall(300);
    d.runUntil(1500);
    expect(Math.max(...e.dts)).toBeLessThanOrEqual(0.05);
    const gaps = times.slice(1).map((t, i) => t - times[i]!);
    expect(Math.min(...gaps)).toBeGreaterThan(30);
  });

  it("drops an engine whose canvas has left the document", () => {
    const d = display(60);
    const s = new FrameScheduler(d.clock);
    const gone = s.add(engine());
    const kept = s.add(engine());
    d.runUntil(50);
    gone.cv.isConnected = false;
    d.runUntil(100);
    expect(s.set.has(gone)).toBe(false);
    expect(s.set.has(kept)).toBe(true);
    expect(kept.draws).toBeGreaterThan(gone.draws);
  });
});
