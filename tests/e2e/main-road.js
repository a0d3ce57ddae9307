// The main road in the real shell: signed in with a token the fake platform accepts, open a
// sample skin's detail page, wait for the fitting room, apply it and read what the page shows;
// the window stays open for the suite to look at the pointer over it.
// Evaluated in each app page once it has loaded (LUMETTO_E2E_SCRIPT); only `main` acts.
(async () => {
  const b = window.__LUMETTO__;
  if (b.label !== "main") return;
  const call = async (cmd, body) => {
    const res = await fetch(b.ipc + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body ?? {}),
    });
    const text = await res.text();
    return { status: res.status, value: text ? JSON.parse(text) : null };
  };
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const out = {};
  try {
    if (localStorage.getItem("e2e.road") !== "signed-in") {
      // The session is the back end's: store a token, then start the page again with it.
      localStorage.setItem("e2e.road", "signed-in");
      await call("session_set", { token: "e2e-road-token" });
      location.reload();
      return;
    }
    await until("the signed-in user", () => document.querySelector(".acct-name"));
    const open = await until("a catalogue card", () => document.querySelector(".home-sec .tcard-open"));
    out.name = open.getAttribute("aria-label");
    open.click();
    const fit = await until("the fitting room", () => document.querySelector("#fit[data-ready]"));
    out.fitCursor = getComputedStyle(fit).cursor.slice(0, 40);
    const stages = [];
    b.listeners.get("cursor:progress")?.add((s) => stages.push(s));
    (await until("the apply button", () => document.querySelector(".det-apply .btn.primary"))).click();
    out.ring = (await until("the apply ring", () => document.querySelector(".ring-pop"))) !== null;
    await until("the applied state", () => document.querySelector(".det-apply .btn.on"), 60000);
    out.stages = stages;
    out.inUse = document.querySelector(".det-apply .btn.on").textContent.trim();
    out.sidebar = document.querySelector(".cur-name")?.textContent.trim() ?? null;
    out.status = (await call("cursor_status")).value;
    // A square above everything else in the window's top left corner, with a cursor that the
    // web view asks its toolkit for by name.
    const square = document.createElement("div");
    Object.assign(square.style, { position: "fixed", left: "0", top: "0", width: "40px",
                                  height: "40px", zIndex: "2147483647", cursor: "pointer" });
    document.body.append(square);
    out.square = getComputedStyle(square).cursor;
  } catch (e) {
    out.error = String(e);
  }
  // The suite looks at the pointer over this window before it ends the program.
  await call("e2e_report", { report: out, exit: false });
})();
