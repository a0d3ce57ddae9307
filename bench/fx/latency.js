// Evaluated by a test build in each app window. Window `main` switches the effects on; the
// overlay window stands in for the overlay page and reports, in batches, when each pointer
// event arrived (wall-clock milliseconds).
(async () => {
  const b = window.__LUMETTO__;
  const call = async (cmd, body) =>
    (await fetch(b.ipc + cmd, { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}) })).json().catch(() => null);
  if (b.label === "fx-overlay") {
    let got = [];
    let set = b.listeners.get("fx:ptr");
    if (!set) b.listeners.set("fx:ptr", (set = new Set()));
    set.add((p) => {
      got.push([p.x, p.y, performance.timeOrigin + performance.now()]);
      if (got.length >= 20) {
        call("e2e_report", { report: { arrived: got } });
        got = [];
      }
    });
    call("e2e_report", { report: { ready: true } });
    return;
  }
  for (let i = 0; i < 200 && (await call("fx_current")) === null; i++)
    await new Promise((r) => setTimeout(r, 50));
  await call("fx_configure", { config: { enabled: true, trail: "stardust", k: 1, fps: 60 } });
})();
