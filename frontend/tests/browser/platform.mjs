// The fake platform for browser tests: made with the project's own scripts (test PKI and sample
// content), started on loopback, and a stand-in desktop shell whose web API commands reach it
// through the development bridge's signer. Needs FAKE_PLATFORM_BIN (the built fake-platform).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createBridge } from "../../dev-bridge/bridge.mjs";

const FAKE_DIR = fileURLToPath(new URL("../../../tests/fake-platform/", import.meta.url));
export const FAKE_BIN = process.env.FAKE_PLATFORM_BIN;
export const VERSION = "2.0.0-alpha.22";

async function waitFor(cond, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Starts the fake with fresh sample content; `pageSize` shortens the catalogue's pages. */
export async function startFake({ pageSize } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "lumetto-screens-fake-"));
  execFileSync("bash", [join(FAKE_DIR, "make-test-pki.sh"), join(dir, "pki")], { stdio: "ignore" });
  execFileSync("/usr/bin/python3", [join(FAKE_DIR, "make-test-data.py"), join(dir, "data")], { stdio: "ignore" });
  if (pageSize) {
    const file = join(dir, "data", "catalog.json");
    const catalog = JSON.parse(readFileSync(file, "utf8"));
    catalog.pageSize = pageSize;
    writeFileSync(file, JSON.stringify(catalog));
  }
  const portFile = join(dir, "port");
  const proc = spawn(
    FAKE_BIN,
    ["--pki", join(dir, "pki"), "--port", "0", "--port-file", portFile, "--data", join(dir, "data")],
    { stdio: "ignore" },
  );
  await waitFor(() => existsSync(portFile) && readFileSync(portFile, "utf8").trim() !== "", "the fake's port");
  const base = `https://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  const ca = readFileSync(join(dir, "pki", "ca.pem"), "utf8");
  const publicKeyPem = readFileSync(join(dir, "pki", "api-public.pem"), "utf8");

  function admin(method, path, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(`${base}/__fake/${path}`, { method, ca, headers: { "Content-Type": "application/json" } }, (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => resolve(text ? JSON.parse(text) : null));
      });
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }
  const fetchBytes = (url) =>
    new Promise((resolve, reject) => {
      https
        .get(url, { ca }, (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => resolve(Buffer.concat(chunks)));
        })
        .on("error", reject);
    });
  return {
    base,
    ca,
    publicKeyPem,
    admin,
    fetchBytes,
    log: async (path) => (await admin("GET", `log?path=${encodeURIComponent(path)}`)).entries,
    fault: (f) => admin("POST", "faults", f),
    clearFaults: () => admin("DELETE", "faults"),
    bridgeOptions: (token = null) => ({ apiBase: base, publicKeyPem, caPem: ca, token, version: VERSION }),
    close() {
      proc.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const INFO = { version: "2.0.0", os: "win", osVersion: "10.0.19045", arch: "x86_64", selftest: false, selftestMode: "" };

/**
 * Opens the main page inside a stand-in shell: web API commands go to the fake (signed), the
 * session commands keep a token here, and `handlers` answer or override any other command
 * (a handler gets (args, shell) and may answer a promise).
 */
export async function openShell(browser, url, fake, { settings, handlers = {}, viewport, colorScheme = "light", loggedIn = false } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1240, height: 820 }, colorScheme, ignoreHTTPSErrors: true });
  await context.addInitScript((text) => {
    if (text && !sessionStorage.getItem("seeded")) {
      localStorage.setItem("ql.settings", text);
      sessionStorage.setItem("seeded", "1");
    }
    const listeners = new Map();
    window.__LUMETTO__ = {
      ipc: location.origin + "/__ipc/",
      skin: location.origin + "/__skin/",
      label: "main",
      listeners,
      dispatch: (event, payload) => listeners.get(event)?.forEach((fn) => fn(payload)),
    };
  }, settings ? JSON.stringify({ state: settings, version: 3 }) : "");
  const page = await context.newPage();
  const shell = {
    page,
    calls: [],
    problems: [],
    token: loggedIn ? "tok-preset" : null,
    status: { applied: null, scale: 1 },
    emit: (event, payload) => page.evaluate(([e, p]) => window.__LUMETTO__.dispatch(e, p), [event, payload]),
  };
  if (loggedIn) await fake.admin("POST", "tokens", { token: "tok-preset" });
  let bridge = createBridge(fake.bridgeOptions(shell.token));
  page.on("pageerror", (e) => shell.problems.push(e.message));
  await page.route("**/__ipc/**", async (route) => {
    const req = route.request();
    const cmd = decodeURIComponent(new URL(req.url()).pathname.replace("/__ipc/", ""));
    const args = req.postData() ? JSON.parse(req.postData()) : {};
    shell.calls.push({ cmd, args });
    let status = 200;
    let reply;
    try {
      if (handlers[cmd]) reply = await handlers[cmd](args, shell);
      else if (cmd === "app_info") reply = INFO;
      else if (cmd === "cursor_status") reply = shell.status;
      else if (cmd === "session_get") reply = { loggedIn: shell.token !== null, migrated: false };
      else if (cmd === "session_set") {
        shell.token = args.token;
        bridge = createBridge(fake.bridgeOptions(shell.token));
        reply = null;
      } else if (cmd === "session_clear") {
        shell.token = null;
        bridge = createBridge(fake.bridgeOptions(null));
        reply = null;
      } else if (cmd === "api_request") reply = await bridge.apiRequest(args);
      else reply = null;
    } catch (e) {
      status = 500;
      reply = e && typeof e === "object" && "kind" in e ? e : { kind: "internal", status: null, message: String(e), code: null };
    }
    await route.fulfill({
      status,
      headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(reply ?? null),
    });
  });
  await page.goto(url);
  await page.waitForSelector(".app .side .nav-item");
  await page.waitForFunction(() => document.documentElement.getAttribute("data-os") === "win");
  return { context, ...shell, shell };
}

/** A stand-in renderer: each state's image as one PNG frame; animated states get `animFrames`. */
export function tryonRenderer(fake, animFrames) {
  return async ({ items }) =>
    Promise.all(
      items.map(async (it) => {
        const animated = /\.gif$/i.test(it.url.split("?")[0]);
        const frames = animated
          ? animFrames
          : [`data:image/png;base64,${(await fake.fetchBytes(it.url)).toString("base64")}`];
        return { key: it.key, frames, delay: 80, hot: [0.1, 0.1] };
      }),
    );
}
