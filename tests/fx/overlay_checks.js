// Evaluated by a test build in each app window once its page has loaded. Window `main` switches
// the effects on, reports the mouse press that reaches it and switches the effects off on its
// release.
// In the overlay window the script stands in for the page: it reports the configuration and
// the pointer events it receives.
(async () => {
  const b = window.__LUMETTO__;
  const call = async (cmd, body) => {
    const res = await fetch(b.ipc + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });
    return { status: res.status, value: await res.json().catch(() => null) };
  };
  const report = (r) => call("e2e_report", { report: r });
  const on = (event, fn) => {
    let set = b.listeners.get(event);
    if (!set) b.listeners.set(event, (set = new Set()));
    set.add(fn);
  };

  if (b.label === "fx-overlay") {
    on("fx:config", (c) => report({ config: c }));
    on("fx:ptr", (p) => report({ ptr: p, t: performance.timeOrigin + performance.now() }));
    // Each time the page's canvas, having drawn something, is empty again: what the window
    // shows then must be nothing at all (run.sh reads the screen).
    let emptied = 0;
    let drawn = false;
    setInterval(() => {
      const cv = document.getElementById("fx");
      if (!cv) return;
      const data = cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data;
      let any = false;
      for (let i = 3; i < data.length && !any; i += 4) any = data[i] !== 0;
      if (any) drawn = true;
      else if (drawn) {
        drawn = false;
        report({ canvasEmpty: ++emptied });
      }
    }, 100);
    report({ loaded: [innerWidth, innerHeight], current: (await call("fx_current")).value });
    return;
  }
  // The click that run.sh sends through the overlay; once the button is up the effects go off.
  window.addEventListener("mousedown", (e) => report({ mousedown: [e.clientX, e.clientY, e.button] }));
  window.addEventListener("mouseup", async () => {
    const r = await call("fx_configure", { config: { enabled: false, k: 1, fps: 60 } });
    report({ off: r });
  });
  // The app's own page pushes its (switched-off) settings once at start: wait for that push,
  // so that it cannot undo the configuration below.
  for (let i = 0; i < 200 && (await call("fx_current")).value === null; i++)
    await new Promise((r) => setTimeout(r, 50));
  const config = { enabled: true, trail: "stardust", click: "ripple", screen: null, k: 1, tint: null, fps: 60 };
  report({ configured: await call("fx_configure", { config }) });
})();
