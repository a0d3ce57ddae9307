// Evaluated in window `main`: opens the overlay window (transparent, click-through) and
// leaves it open for the checks of run.sh.
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  // The app's page pushes its effects settings (off) once at start, which closes any overlay:
  // wait for that push before opening this one.
  const current = async () =>
    (await fetch(b.ipc + "fx_current", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })).json();
  for (let i = 0; i < 200 && (await current()) === null; i++) await new Promise((r) => setTimeout(r, 50));
  await fetch(b.ipc + "e2e_overlay", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
})();
