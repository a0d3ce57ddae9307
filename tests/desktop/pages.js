// Evaluated by a test build in each app page once it has loaded (LUMETTO_E2E_SCRIPT); what it
// does is chosen by DESKTOP_CASE, which run.sh writes in front of it. Findings are written as
// SELFTEST_LOG lines in self-test mode (the protocol case) and as E2E_LOG lines of the test
// build's own e2e_log_line otherwise (selftest_log refuses outside self-test mode).
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  const call = async (cmd, body) => {
    const res = await fetch(b.ipc + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });
    const text = await res.text();
    let value;
    try { value = JSON.parse(text); } catch { value = text; }
    return res.ok ? value : { failed: value };
  };
  const log = (msg) =>
    call(window.DESKTOP_CASE === "protocol" ? "selftest_log" : "e2e_log_line", { msg });
  const listen = (event, fn) => {
    let set = b.listeners.get(event);
    if (!set) b.listeners.set(event, (set = new Set()));
    set.add(fn);
  };
  const sync = (fxEnabled) => call("tray_sync", { sync: {
    show: "Open Lumetto", fx: "Cursor effects", restore: "Restore defaults", quit: "Quit",
    tooltip: "Lumetto test", fxEnabled, canRestore: false } });

  if (window.DESKTOP_CASE === "protocol") {
    const native = await call("selftest_native");
    const snap = await call("selftest_snapshot", { name: "1 home!" });
    await log("two\nlines");
    await call("selftest_report", { report: { b: 1, a: { native, snap } } });
  } else if (window.DESKTOP_CASE === "tray") {
    if (window.__trayCase) return;  // the page stays loaded while hidden
    window.__trayCase = true;
    listen("tray:fx", async () => {
      await log("tray:fx");
      await sync(true);
      await log("native " + JSON.stringify(await call("selftest_native")));
      await call("window_close");
    });
    await sync(false);
    // Outside self-test mode a page can neither write a protocol line nor end the program.
    const refused = [await call("selftest_log", { msg: "x" }),
                     await call("selftest_report", { report: { x: 1 } })];
    await log("refused " + JSON.stringify(refused));
    await log("native " + JSON.stringify(await call("selftest_native")));
    await call("window_close");
  } else if (window.DESKTOP_CASE === "shown") {
    // What the shell says of the window; once back from being minimised, the page closes its
    // window to the tray.
    let minimisedOnce = false;
    listen("window:shown", async (p) => {
      await log(`shown ${p.shown}`);
      if (!p.shown) return;
      if (!minimisedOnce) {
        minimisedOnce = true;
        await call("window_close");
      }
    });
    await call("app_set_close_to_tray", { enabled: true });
    await log("ready");
  } else if (window.DESKTOP_CASE === "menu") {
    // A text field and a block of plain text over the page, for run.sh's right clicks.
    const field = document.createElement("input");
    field.style.cssText = "position:fixed;left:300px;top:300px;width:240px;height:32px;z-index:99999";
    const block = document.createElement("div");
    block.textContent = "plain text on the page";
    block.style.cssText =
      "position:fixed;left:300px;top:400px;width:240px;height:60px;z-index:99999;background:#ccc";
    document.body.append(field, block);
    // Each left press on the field, counted: run.sh knows by it that earlier clicks are done.
    let downs = 0;
    field.addEventListener("mousedown", (e) => {
      if (e.button === 0) void log(`field down ${++downs}`);
    });
    // The page in Russian, chosen in its own language menu: the field's menu follows.
    const shown = async (selector) => {
      for (let i = 0; i < 400 && !document.querySelector(selector); i++)
        await new Promise((r) => setTimeout(r, 50));
      return document.querySelector(selector);
    };
    (await shown(".lang-btn")).click();
    (await shown('.menu-item[lang="ru"]')).click();
    await log("menu ready");
  } else if (window.DESKTOP_CASE === "sni") {
    // The StatusNotifier watcher of sni_tray.py drives the tray; the page hides main when it
    // starts and at the effects item, so that the item's own actions can bring it back. Shown
    // the second time, it sends texts of its own, which the front end never sends.
    if (window.__sniCase) return;
    window.__sniCase = true;
    listen("tray:fx", async () => {
      await log("tray:fx");
      await call("window_close");
    });
    let shown = 0;
    listen("window:shown", async (p) => {
      if (!p.shown || ++shown !== 2) return;
      await call("tray_sync", { sync: {
        show: "Open Lumetto", fx: "Cursor effects", restore: "Restore defaults", quit: "Quit",
        tooltip: "Lumetto test", fxEnabled: true, canRestore: true } });
      await log("synced");
    });
    let native;
    for (let i = 0; i < 200; i++) {
      native = await call("selftest_native");
      if (native.trayRegistered) break;
      await call("selftest_sleep", { ms: 100 });
    }
    await log("native " + JSON.stringify(native));
    await call("window_close");
  } else if (window.DESKTOP_CASE === "probe") {
    const config = { enabled: true, trail: "stardust", click: "ripple", screen: null, k: 1,
                     tint: null, fps: 60 };
    await log("configure " + JSON.stringify(await call("fx_configure", { config })));
    await call("selftest_sleep", { ms: 1500 });
    await log("probe " + JSON.stringify(await call("selftest_overlay_probe")));
    await call("fx_configure", { config: { ...config, enabled: false } });
    await log("off " + JSON.stringify(await call("selftest_overlay_probe")));
    await call("window_close");
  }
})();
