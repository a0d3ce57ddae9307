// Evaluated by a test build of the program in each of its app windows once the page has
// loaded (LUMETTO_E2E_SCRIPT). Window `main` runs the checks and reports them; the overlay
// window checks its own permissions and sends the result to `main` as an event.
(async () => {
  const b = window.__LUMETTO__;
  const call = async (cmd, body, headers) => {
    const raw = body instanceof Uint8Array;
    const res = await fetch(b.ipc + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json", ...(headers || {}) },
      body: raw ? body : JSON.stringify(body ?? {}),
    });
    const type = res.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) {
      const bytes = new Uint8Array(await res.arrayBuffer());
      return { status: res.status, type, size: bytes.length, bytes };
    }
    const text = await res.text();
    let value;
    try { value = JSON.parse(text); } catch { value = text; }
    return { status: res.status, type, value };
  };
  const waitFor = (event, ms) =>
    new Promise((resolve) => {
      let set = b.listeners.get(event);
      if (!set) b.listeners.set(event, (set = new Set()));
      const t = setTimeout(() => { set.delete(fn); resolve({ timeout: true }); }, ms);
      const fn = (payload) => { clearTimeout(t); set.delete(fn); resolve({ payload }); };
      set.add(fn);
    });

  if (b.label === "fx-overlay") {
    const r = {};
    r.minimize = await call("window_minimize");
    r.info = await call("app_info");
    r.current = await call("fx_current");
    await call("e2e_emit", { target: "main", event: "e2e:overlay", payload: r });
    return;
  }

  const out = {};
  // Local storage lives in the data directory and survives a restart.
  out.storedBefore = localStorage.getItem("e2e.run");
  localStorage.setItem("e2e.run", "1");
  try {
    // Window `main` never leaves the app's pages: this navigation is cancelled, so the checks
    // below still run in this page (run.sh also checks the outside site never saw it).
    if (window.E2E_HTTP) location.href = window.E2E_HTTP + "/main-nav";
    out.bridge = { label: b.label, ipc: b.ipc, skin: b.skin };
    out.size = [window.innerWidth, window.innerHeight];
    out.info = await call("app_info");
    out.notFound = await call("nope_nope_cmd");
    out.caseDiffers = await call("App_info");
    out.json = await call("e2e_echo_call", { a: [1, "two"], s: "ü\"</script>" });
    const body = new Uint8Array(70000);
    for (let i = 0; i < body.length; i++) body[i] = (i * 7) & 255;
    let h = 0;
    for (const x of body) h = (Math.imul(h, 31) + x) >>> 0;
    out.rawHash = h;
    out.raw = await call("e2e_echo_call", body, { "x-state": "arrow", "X-Ext": "ani" });
    out.bytes = await call("e2e_echo_call", { bytes: 300 });
    out.bytes.ok = out.bytes.bytes && out.bytes.bytes.every((v, i) => v === (i & 255));
    delete out.bytes.bytes;
    out.openFile = await call("open_url", { url: "file:///etc/passwd" });
    out.openNoArg = await call("open_url", {});
    out.openTel = await call("open_url", { url: "tel:+8612345" });
    out.openPointer = await call("open_url", { url: "ms-settings:easeofaccess-mousepointer" });
    // The opener's link handling: target "_blank", or Ctrl held, on an allowed scheme.
    const click = (href, init, target) => {
      const a = document.createElement("a");
      a.href = href;
      if (target) a.target = target;
      a.textContent = "link";
      document.body.appendChild(a);
      const ev = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      a.dispatchEvent(ev);
      a.remove();
      return ev.defaultPrevented;
    };
    out.linkBlank = click("https://example.com/a b?x=1&y=';rm", {}, "_blank");
    out.linkCtrl = click("mailto:someone@example.com", { ctrlKey: true });
    out.linkFile = click("file:///etc/passwd", {}, "_blank");
    await new Promise((r) => setTimeout(r, 500));
    // `skin` images: answered off the main thread; readable in a canvas with crossorigin.
    const loadImage = (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.crossOrigin = "anonymous";
        img.onload = () => {
          const c = document.createElement("canvas");
          c.width = img.naturalWidth;
          c.height = img.naturalHeight;
          const g = c.getContext("2d");
          g.drawImage(img, 0, 0);
          try {
            resolve({ w: img.naturalWidth, h: img.naturalHeight, px: Array.from(g.getImageData(0, 0, 1, 1).data) });
          } catch (e) {
            resolve({ tainted: String(e) });
          }
        };
        img.onerror = () => resolve({ error: true });
        img.src = src;
      });
    out.skinImage = await loadImage(b.skin + "e2e/pixels?v=7");
    out.skinMissing = await loadImage(b.skin + "draft/arrow/0?v=1");
    if (window.E2E_HTTPS) out.httpsImage = await loadImage(window.E2E_HTTPS + "/pixel.png");
    if (window.E2E_HTTPS_OTHER_NAME)
      out.httpsOtherName = await loadImage(window.E2E_HTTPS_OTHER_NAME + "/pixel.png");
    out.skinDropped = await Promise.race([
      loadImage(b.skin + "e2e/drop"),
      new Promise((r) => setTimeout(() => r({ hung: true }), 5000)),
    ]);

    // The draft's frames: a PNG drawn here becomes the arrow state and comes back through the
    // scheme; the path table (an image that loads, or one that fails).
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 32;
    const pen = canvas.getContext("2d");
    pen.fillStyle = "#00ff00";
    pen.fillRect(0, 0, 32, 32);
    const drawn = await new Promise((r) => canvas.toBlob(r, "image/png"));
    const png = new Uint8Array(await drawn.arrayBuffer());
    out.draftImport = await call("draft_import", png, { "x-state": "arrow", "x-ext": "png" });
    const rev = out.draftImport.value && out.draftImport.value.revision;
    out.draftFrame = await loadImage(b.skin + "draft/arrow/0?v=" + rev);
    out.skinPaths = {};
    for (const p of ["draft/arrow/0", "draft%2Farrow%2F0", "/draft/arrow/0", "draft/arrow/+0",
                     "draft/arrow/00", "draft/arrow/0/", "draft//arrow/0", "draft/arrow/1",
                     "draft/arrow/-1", "draft/arrow/0.0", "draft/arrow/", "draft/Arrow/0",
                     "draft/wait/0", "other/arrow/0"]) {
      const got = await loadImage(b.skin + p + "?v=" + rev);
      out.skinPaths[p] = got.error ? 404 : got.w;
    }

    // Events: one to every window, one to `main` alone, and a refused name.
    const tricky = { s: "quote\" back\\ </script> \u2028 '", n: [9007199254740991, -1.5, null] };
    let got = waitFor("e2e:ping", 5000);
    out.emitAll = await call("e2e_emit", { event: "e2e:ping", payload: tricky });
    out.pingAll = await got;
    got = waitFor("e2e:one", 5000);
    await call("e2e_emit", { target: "main", event: "e2e:one", payload: "only main" });
    out.pingOne = await got;
    got = waitFor("e2e:nobody", 1500);
    await call("e2e_emit", { target: "fx-overlay", event: "e2e:nobody", payload: 1 });
    out.pingNobody = await got;  // no overlay yet: reaches nobody, not even main
    out.badName = await call("e2e_emit", { event: "bad name!", payload: 1 });
    // A hidden window (closed to the tray) stays loaded and still gets its events.
    await call("e2e_hide");
    got = waitFor("e2e:hidden", 5000);
    await call("e2e_emit", { target: "main", event: "e2e:hidden", payload: true });
    out.pingHidden = await got;
    out.shown = await call("window_show");

    // The page is served with the content security policy; unknown paths answer the page.
    const page = await fetch("/index.html");
    out.csp = page.headers.get("Content-Security-Policy");
    const fallback = await fetch("/no/such/page");
    out.fallbackIsPage = fallback.status === 200 && (await fallback.text()).includes("<html");

    // The overlay window: its window commands are refused, its app commands go through.
    got = waitFor("e2e:overlay", 20000);
    out.overlayCreated = await call("e2e_overlay");
    out.overlay = await got;

    // An outside page: no bridge, no command scheme; the navigation hook sees navigations and
    // redirects, and what it cancels never loads.
    if (window.E2E_HTTP) {
      const navs = [];
      let set = b.listeners.get("e2e:nav");
      if (!set) b.listeners.set("e2e:nav", (set = new Set()));
      const done = new Promise((resolve) => {
        const t = setTimeout(resolve, 20000);
        set.add((p) => {
          navs.push(p);
          if (p.url.includes("/blocked")) { clearTimeout(t); setTimeout(resolve, 500); }
        });
      });
      out.externalCreated = await call("e2e_external", { url: window.E2E_HTTP + "/page" });
      await done;
      out.navs = navs.map((n) => [new URL(n.url).pathname + new URL(n.url).search, n.allowed]);
    }
    // The app's page may not be framed, not even by itself.
    const frame = document.createElement("iframe");
    const framed = new Promise((resolve) => {
      frame.onload = resolve;
      setTimeout(resolve, 5000);
    });
    frame.src = "/index.html";
    document.body.appendChild(frame);
    await framed;
    let framedDoc = null;
    try { framedDoc = frame.contentDocument; } catch { framedDoc = null; }
    out.framedScripts = framedDoc ? framedDoc.scripts.length : -1;
    frame.remove();
    out.pageAtEnd = location.href;
  } catch (e) {
    out.error = String(e && e.stack ? e.stack : e);
  }
  await call("e2e_report", { report: out, exit: false });
  // Closing `main` (no window-event handler yet) ends the program with code 0.
  await call("window_close");
})();
