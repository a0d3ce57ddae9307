// Evaluated in window `main`: opens the overlay window (transparent, click-through) and
// leaves it open for the checks of run.sh.
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  await fetch(b.ipc + "e2e_overlay", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
})();
