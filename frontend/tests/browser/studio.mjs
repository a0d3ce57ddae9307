// The real creation studio for browser tests: the test build's studio-host runs the program's
// own command router and skin scheme behind a pipe, against the fake platform, and a page's
// draft commands and draft frames are handed to it.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { FAKE_BIN } from "./platform.mjs";
import { sendEvent } from "./harness.mjs";

export const STUDIO_HOST_BIN =
  process.env.STUDIO_HOST_BIN ??
  (FAKE_BIN ? resolve(dirname(FAKE_BIN), "../browser/studio-host/studio-host") : undefined);
export const hasStudioHost = () => !!STUDIO_HOST_BIN && existsSync(STUDIO_HOST_BIN);

/** Starts a host signed in with `token` (or signed out) against `fake`. */
export function startStudioHost(fake, token = null) {
  const proc = spawn(STUDIO_HOST_BIN, [token ?? ""], {
    stdio: ["pipe", "pipe", "inherit"],
    env: {
      ...process.env,
      QL_API_BASE: fake.base,
      QL_API_PUBKEY: fake.publicKeyPem,
      CURL_CA_BUNDLE: fake.caPath,
      SSL_CERT_FILE: fake.caPath,
    },
  });
  let next = 1;
  const pending = new Map();
  const listeners = new Set();
  createInterface({ input: proc.stdout }).on("line", (line) => {
    const m = JSON.parse(line);
    if (m.event !== undefined) listeners.forEach((fn) => fn(m.event, m.payload));
    else pending.get(m.id)?.(m);
    pending.delete(m.id);
  });
  const send = (message) =>
    new Promise((done) => {
      const id = next++;
      pending.set(id, done);
      proc.stdin.write(JSON.stringify({ id, ...message }) + "\n");
    });
  const value = (m) => {
    if (!m.ok) throw m.error;
    return m.value;
  };
  return {
    /** A JSON command; answers its value or throws its failure value. */
    call: async (cmd, args = {}) => value(await send({ cmd, args })),
    /** A raw-body command with its "x-" headers. */
    raw: async (cmd, bytes, headers = {}) =>
      value(await send({ cmd, raw: Buffer.from(bytes).toString("base64"), headers })),
    /** One `skin` scheme request: {status, body}. */
    frame: async (path) => {
      const m = await send({ skin: path });
      return { status: m.status, body: Buffer.from(m.png, "base64") };
    },
    onEvent: (fn) => listeners.add(fn),
    close: () => {
      proc.stdin.end();
      proc.kill();
    },
  };
}

/**
 * Hands the page's draft commands and `skin` requests to the host, and the host's events to
 * the page. `calls` records each draft command with its arguments (raw ones with their headers).
 * Commands reach the host in the order the page sent them; `hold(call)` may return a promise
 * that delays the answer's delivery to the page (so a test can reorder answers).
 */
export async function wireStudio(page, host, { calls = [], hold = () => undefined } = {}) {
  let queue = Promise.resolve();
  host.onEvent((event, payload) => void sendEvent(page, event, payload).catch(() => undefined));
  await page.route("**/__ipc/draft_*", async (route) => {
    const req = route.request();
    const cmd = decodeURIComponent(new URL(req.url()).pathname.replace("/__ipc/", ""));
    const headers = req.headers();
    const raw = headers["content-type"] === "application/octet-stream";
    const call = { cmd, answered: false };
    if (raw) {
      call.headers = Object.fromEntries(
        Object.entries(headers).filter(([k]) => k.startsWith("x-")),
      );
    } else {
      call.args = req.postData() ? JSON.parse(req.postData()) : {};
    }
    calls.push(call);
    const sent = queue.then(() =>
      raw
        ? host.raw(cmd, req.postDataBuffer() ?? Buffer.alloc(0), call.headers)
        : host.call(cmd, call.args),
    );
    queue = sent.catch(() => undefined);
    let status = 200;
    let body;
    try {
      body = await sent;
    } catch (e) {
      status = 500;
      body = e;
    }
    call.answered = true;
    await hold(call);
    await route.fulfill({
      status,
      headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(body ?? null),
    });
  });
  await page.route("**/__skin/**", async (route) => {
    const path = decodeURIComponent(
      new URL(route.request().url()).pathname.replace("/__skin/", ""),
    );
    const { status, body } = await host.frame(path);
    await route.fulfill(
      status === 200
        ? { status, headers: { "Content-Type": "image/png", "Cache-Control": "no-store" }, body }
        : { status, body: "" },
    );
  });
  return calls;
}

/** Writes the studio fixtures (Windows pack folders, a cape, zips) into `dir`. */
export const FIXTURE_SCRIPT = join(
  dirname(new URL(import.meta.url).pathname),
  "../../../tests/unit/create/make_studio_fixtures.py",
);
