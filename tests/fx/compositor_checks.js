// Evaluated by a test build in each app window once its page has loaded, for run.sh's part
// without a compositing manager. In window `main` it switches the effects on with the
// sidebar's own switch, as a user does, then reports each change of what the sidebar says
// about them: refused (the text of the refusal) or not. The overlay window reports that it
// loaded.
(async () => {
  const b = window.__LUMETTO__;
  const report = (r) =>
    fetch(b.ipc + "e2e_report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ report: r }),
    });
  if (b.label === "fx-overlay") {
    report({ overlayLoaded: true });
    return;
  }
  let sw = null;
  for (let i = 0; i < 400 && !sw; i++) {
    sw = document.querySelector(".fx-row .switch");
    if (!sw) await new Promise((r) => setTimeout(r, 50));
  }
  if (!sw) return report({ error: "no effects switch in the sidebar" });
  if (sw.getAttribute("aria-checked") !== "true") sw.click();
  let last;
  setInterval(() => {
    const refused = document.querySelector(".fx-row .fx-summary.fx-refused");
    const now = JSON.stringify({
      on: sw.getAttribute("aria-checked") === "true",
      refused: refused ? refused.textContent : null,
    });
    if (now !== last) {
      last = now;
      report({ sidebar: JSON.parse(now) });
    }
  }, 100);
})();
