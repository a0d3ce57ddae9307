// Evaluated in window `main`: the first process restarts the program; the process it starts
// reports and ends.
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  const call = (cmd, args) =>
    fetch(b.ipc + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args ?? {}),
    }).then((r) => r.json());
  const state = await call("e2e_restart_once");
  if (state === "restarted") {
    const monitors = await call("e2e_monitors");
    await call("e2e_report", { report: { restarted: true, monitors }, exit: true });
  }
})();
