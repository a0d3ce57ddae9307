// Evaluated in window `main` by a test build (LUMETTO_E2E_SCRIPT); reports its figures.
(async () => {
  const b = window.__LUMETTO__;
  const json = (cmd, args) =>
    fetch(b.ipc + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    }).then((r) => r.json());
  const out = {};
  try {
    for (let i = 0; i < 100; i++) await json("app_info");
    const times = [];
    const start = performance.now();
    for (let i = 0; i < 1000; i++) {
      const t0 = performance.now();
      const info = await json("app_info");
      if (!info.version) throw new Error("bad answer");
      times.push(performance.now() - t0);
    }
    out.totalMs = performance.now() - start;
    times.sort((x, y) => x - y);
    out.medianMs = times[499];
    out.p99Ms = times[989];
    out.maxMs = times[999];
    // The page's clock moves in 1 ms steps here; timing batches of ten calls gives the
    // per-call time to 0.1 ms.
    const batches = [];
    for (let i = 0; i < 100; i++) {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++) await json("app_info");
      batches.push((performance.now() - t0) / 10);
    }
    batches.sort((x, y) => x - y);
    out.batchMedianMs = batches[49];
    out.batchP99Ms = batches[98];

    const size = 32 << 20;
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) body[i] = i & 255;
    out.big = [];
    for (let k = 0; k < 3; k++) {
      const before = await json("e2e_stats", { reset: true });
      const t0 = performance.now();
      const r = await fetch(b.ipc + "e2e_echo_call", {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream", "x-k": String(k) },
        body,
      }).then((r) => r.json());
      const ms = performance.now() - t0;
      const after = await json("e2e_stats");
      if (r.size !== size) throw new Error("body arrived with " + r.size + " bytes");
      out.big.push({ ms, rssBeforeKiB: before.VmRSS, peakAfterKiB: after.VmHWM, extraKiB: after.VmHWM - before.VmRSS });
    }
  } catch (e) {
    out.error = String(e);
  }
  await json("e2e_report", { report: out, exit: true });
})();
