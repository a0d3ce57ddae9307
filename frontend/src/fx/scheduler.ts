// One frame loop per page for every engine on it. It runs only while something moves and the page
// can be seen, and draws at most `fps` frames a second.

export interface ScheduledEngine {
  cv: { isConnected: boolean };
  tile: boolean;
  /** Scrolled out of view: neither stepped nor drawn, and it keeps no loop running. */
  offscreen?: boolean;
  step(dt: number): void;
  draw(): void;
  idle(): boolean;
}

export interface FrameClock {
  now(): number;
  request(cb: (now: number) => void): number;
}

// A display frame that arrives this much before the deadline still counts: vsync timestamps
// jitter, and a frame just short of the deadline must not wait a whole refresh more.
const EARLY_MS = 2;

const browserClock: FrameClock = {
  now: () => performance.now(),
  request: (cb) => requestAnimationFrame(cb),
};

export class FrameScheduler {
  readonly set = new Set<ScheduledEngine>();
  raf = 0;
  last = 0;
  ticks = 0;
  private cap = 60;
  // Time by which the next frame is due. Frames are gated by deadline rather than by the time
  // since the last frame, so a cap below the display rate keeps its rate (60 on 75 Hz is 60).
  private due = 0;
  private hold = false;
  private readonly clock: FrameClock;

  constructor(clock: FrameClock = browserClock) {
    this.clock = clock;
  }

  get fps(): number {
    return this.cap;
  }

  set fps(value: number) {
    this.cap = value;
    this.due = this.last + this.interval();
  }

  /** While paused (the page cannot be seen) no frame runs; resuming starts the loop again. */
  get paused(): boolean {
    return this.hold;
  }

  set paused(value: boolean) {
    if (this.hold === value) return;
    this.hold = value;
    if (!value) this.kick();
  }

  add<T extends ScheduledEngine>(engine: T): T {
    this.set.add(engine);
    this.kick();
    return engine;
  }

  remove(engine: ScheduledEngine): void {
    this.set.delete(engine);
  }

  kick(): void {
    if (this.raf || this.hold) return;
    this.last = this.clock.now();
    this.due = this.last + this.interval();
    this.raf = this.clock.request(this.frame);
  }

  private interval(): number {
    // fps 0 gives an endless interval: every frame is skipped.
    return 1000 / this.cap;
  }

  private readonly frame = (now: number): void => {
    this.raf = 0;
    if (this.hold) return;
    this.ticks += 1;
    if (now < this.due - EARLY_MS) {
      this.raf = this.clock.request(this.frame);
      return;
    }
    const dt = Math.min(0.05, (now - this.last) / 1000);
    this.last = now;
    const interval = this.interval();
    this.due += interval;
    // After a stall the deadline restarts from now instead of letting frames catch up in a burst.
    if (this.due < now) this.due = now + interval - EARLY_MS;
    let active = false;
    for (const engine of [...this.set]) {
      if (!engine.cv.isConnected) {
        this.set.delete(engine);
        continue;
      }
      if (engine.offscreen) continue;
      engine.step(dt);
      engine.draw();
      // A tile with nothing moving is as idle as any engine: a pointer or a change kicks it.
      if (!engine.idle()) active = true;
    }
    if (active) this.raf = this.clock.request(this.frame);
  };
}

/** The page's one scheduler. */
export const FxScheduler = new FrameScheduler();
