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
import { openShellPage } from "./harness.mjs";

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
  execFileSync("/usr/bin/python3", [join(FAKE_DIR, "make-test-data.py"), join(dir, "data")], {
    stdio: "ignore",
  });
  if (pageSize) {
    const file = join(dir, "data", "catalog.json");
    const catalog = JSON.parse(readFileSync(file, "utf8"));
    catalog.pageSize = pageSize;
    writeFileSync(file, JSON.stringify(catalog));
  }
  const portFile = join(dir, "port");
  const proc = spawn(
    FAKE_BIN,
    [
      "--pki",
      join(dir, "pki"),
      "--port",
      "0",
      "--port-file",
      portFile,
      "--data",
      join(dir, "data"),
      // The fake ends with this test process, also when a failure or a time-out ends it.
      "--parent-pid",
      String(process.pid),
    ],
    { stdio: "ignore" },
  );
  await waitFor(
    () => existsSync(portFile) && readFileSync(portFile, "utf8").trim() !== "",
    "the fake's port",
  );
  const base = `https://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  const ca = readFileSync(join(dir, "pki", "ca.pem"), "utf8");
  const publicKeyPem = readFileSync(join(dir, "pki", "api-public.pem"), "utf8");

  function admin(method, path, body) {
    return new Promise((resolve, reject) => {
      const req = https.request(
        `${base}/__fake/${path}`,
        { method, ca, headers: { "Content-Type": "application/json" } },
        (res) => {
          let text = "";
          res.on("data", (c) => (text += c));
          res.on("end", () => resolve(text ? JSON.parse(text) : null));
        },
      );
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
    caPath: join(dir, "pki", "ca.pem"),
    publicKeyPem,
    admin,
    fetchBytes,
    log: async (path) => (await admin("GET", `log?path=${encodeURIComponent(path)}`)).entries,
    fault: (f) => admin("POST", "faults", f),
    clearFaults: () => admin("DELETE", "faults"),
    bridgeOptions: (token = null) => ({
      apiBase: base,
      publicKeyPem,
      caPem: ca,
      token,
      version: VERSION,
    }),
    close() {
      proc.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the main page inside a stand-in shell whose web API commands go to the fake (signed),
 * whose session commands keep a token here, and whose other commands `handlers` may answer
 * (a handler gets (args, shell) and may answer a promise or throw the failure value).
 */
export async function openShell(
  browser,
  url,
  fake,
  { settings, handlers = {}, viewport, colorScheme = "light", loggedIn = false } = {},
) {
  const shell = { token: loggedIn ? "tok-preset" : null, status: { applied: null, scale: 1 } };
  if (loggedIn) await fake.admin("POST", "tokens", { token: "tok-preset" });
  let bridge = createBridge(fake.bridgeOptions(shell.token));
  const useToken = (token) => {
    shell.token = token;
    bridge = createBridge(fake.bridgeOptions(token));
    return null;
  };
  const answer = async (cmd, args) => {
    try {
      if (handlers[cmd]) return await handlers[cmd](args, shell);
    } catch (e) {
      throw e && typeof e === "object" && "kind" in e
        ? e
        : { kind: "internal", status: null, message: String(e), code: null };
    }
    if (cmd === "cursor_status") return shell.status;
    if (cmd === "session_get") return { loggedIn: shell.token !== null, migrated: false };
    if (cmd === "session_set") return useToken(args.token);
    if (cmd === "session_clear") return useToken(null);
    if (cmd === "api_request") return bridge.apiRequest(args);
    return undefined;
  };
  const opened = await openShellPage(browser, url, { answer, settings, viewport, colorScheme });
  Object.assign(shell, opened, { emit: opened.send });
  return { ...shell, shell };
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
