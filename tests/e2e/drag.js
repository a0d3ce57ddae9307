// Evaluated in window `main`: asks for a window move while no button is held, as when a press
// on the frame was released before the request arrived, then reports.
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  const call = (cmd, args) =>
    fetch(b.ipc + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    });
  const r = await call("window_start_dragging");
  await call("e2e_report", { report: { drag: r.status }, exit: false });
})();
