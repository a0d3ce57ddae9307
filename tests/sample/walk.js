// The sample platform's road in the real shell, in two starts. Evaluated in each app page once
// it has loaded (LUMETTO_E2E_SCRIPT); only `main` acts. The harness prepends SAMPLE_PHASE
// ("first" or "again"), SAMPLE_NAME and SAMPLE_PACK_B64 (the pack to upload).
// first: sign in by phone with the sample's code, change the nickname, upload the pack for
//   publishing, wait until the review lists it, find it by search and by its tag, favour it
//   and a catalogue skin, apply it, quit.
// again: still signed in with the same name, the upload listed, the favourites kept.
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
    const value = text ? JSON.parse(text) : null;
    if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${text.slice(0, 200)}`);
    return value;
  };
  const raw = async (cmd, bytes, headers) => {
    const res = await fetch(b.ipc + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream", ...headers },
      body: bytes,
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${cmd}: ${res.status} ${text.slice(0, 200)}`);
    return text ? JSON.parse(text) : null;
  };
  // The web API through the back end, as the pages reach it: the envelope's data, or a throw.
  const envelope = (reply) => (typeof reply.body === "string" ? JSON.parse(reply.body) : reply.body);
  const api = async (method, path, { query = {}, body = null, sign = null } = {}) => {
    const reply = await call("api_request", { method, path, query, body, sign });
    const env = envelope(reply);
    if (reply.status !== 200 || !env.success)
      throw new Error(`${path}: ${reply.status} ${JSON.stringify(env).slice(0, 200)}`);
    return env.data;
  };
  const until = async (what, test, ms = 30000, pause = 50) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await test();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, pause));
    }
  };
  const mine = async () => (await api("GET", "/upload/mine", { query: { page: "1" } })).list;
  const ids = (page) => page.list.map((c) => String(c.id));
  const phone = "13800138000";
  const nick = "样品用户";
  const out = { phase: window.SAMPLE_PHASE };
  try {
    if (window.SAMPLE_PHASE === "first") {
      if (localStorage.getItem("sample.walk") !== "signed-in") {
        // The phone dialog's calls: the slider puzzle, the code, then the session.
        const cap = await api("GET", "/login/captcha");
        const track = [];
        for (let x = 0; x <= 180; x += 20) track.push([x, track.length * 16]);
        await api("POST", "/login/sendCode", {
          body: { captchaId: cap.captchaId, captchaX: 180, captchaTrack: track },
          sign: { phone },
        });
        const { token } = await api("POST", "/login/loginByCode", {
          sign: { phone, code: "123456" },
        });
        await call("session_set", { token });
        localStorage.setItem("sample.walk", "signed-in");
        location.reload();
        return;
      }
      localStorage.removeItem("sample.walk");
      await until("the signed-in user", () => document.querySelector(".acct-name"));
      out.nick = (await api("POST", "/user/updateNickName", { body: { nickName: nick } })).nickName;

      const pack = Uint8Array.from(atob(window.SAMPLE_PACK_B64), (c) => c.charCodeAt(0));
      await call("draft_new");
      const scan = await raw("draft_scan_pack", pack, { "x-ext": "zip" });
      const view = await call("draft_apply_pack", {
        picks: scan.proposal.map((p) => ({ state: p.state, file: p.file })),
        merge: false,
      });
      out.states = view.states?.length ?? null;
      await raw("draft_set_cover", new Uint8Array(0), { "x-mime": "" });
      const sent = await call("draft_upload", {
        name: window.SAMPLE_NAME,
        description: "sample walk",
        publish: true,
        removeCover: false,
        tagIds: ["4"],
      });
      const id = String(envelope(sent).data.uploadId);
      out.uploadId = id;
      const item = await until(
        "the review to list the upload",
        async () => (await mine()).find((i) => String(i.id) === id && i.review === "listed"),
        60000,
        500,
      );
      out.listed = { status: item.status, review: item.review };
      out.search = ids(
        await api("GET", "/cursors/search", {
          query: { page: "1", searchValue: window.SAMPLE_NAME, sort: "new" },
        }),
      ).includes(id);
      out.tag = ids(
        await api("GET", "/cursors/listByTagId", { query: { page: "1", tagId: "4", sort: "new" } }),
      ).includes(id);
      await api("POST", "/cursors/collection", { body: { cursorId: id } });
      await api("POST", "/cursors/collection", { body: { cursorId: "1001" } });
      const status = await call("cursor_apply", { id, name: window.SAMPLE_NAME, cover: null });
      out.applied = status;
    } else {
      out.signedIn = (await until("the signed-in user", () => document.querySelector(".acct-name")))
        .textContent.trim();
      out.user = (await api("GET", "/user/getUserInfo")).nickName;
      out.uploads = (await mine()).map((i) => ({ name: i.name, review: i.review, status: i.status }));
      out.favourites = ids(await api("GET", "/cursors/myCollection", { query: { page: "1" } }));
      out.status = await call("cursor_status");
    }
  } catch (e) {
    out.error = String(e);
  }
  await call("e2e_report", { report: out, exit: false });
  await call("window_close");
})();
