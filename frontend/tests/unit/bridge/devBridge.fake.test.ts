// @vitest-environment node
// The development bridge against the real fake platform (signature and sign checks included).
// Runs when FAKE_PLATFORM_BIN names the built fake-platform program.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeMiddleware } from "../../../dev-bridge/bridge.mjs";

const BIN = process.env.FAKE_PLATFORM_BIN;
const PKI_SCRIPT = join(__dirname, "../../../../tests/fake-platform/make-test-pki.sh");

describe.skipIf(!BIN)("development bridge against the fake platform", () => {
  let dir: string;
  let fake: ChildProcess;
  let base: string;
  let ca: string;
  let front: http.Server;
  let frontUrl: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "bridge-fake-"));
    execFileSync("bash", [PKI_SCRIPT, join(dir, "pki")]);
    const portFile = join(dir, "port");
    // The fake ends with this test process, also when a failure or a time-out ends it.
    const args = ["--pki", join(dir, "pki"), "--port", "0", "--port-file", portFile];
    fake = spawn(BIN!, [...args, "--parent-pid", String(process.pid)], { stdio: "ignore" });
    for (let i = 0; i < 100 && !existsSync(portFile); i++)
      await new Promise((r) => setTimeout(r, 50));
    base = `https://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
    ca = readFileSync(join(dir, "pki/ca.pem"), "utf8");
    const mw = bridgeMiddleware({
      apiBase: base,
      publicKeyPem: readFileSync(join(dir, "pki/api-public.pem"), "utf8"),
      caPem: ca,
      version: "2.0.0-alpha.22",
    });
    front = http.createServer((req, res) => void mw(req, res, () => res.end()));
    await new Promise<void>((r) => front.listen(0, "127.0.0.1", () => r()));
    frontUrl = `http://127.0.0.1:${(front.address() as AddressInfo).port}`;
  }, 30_000);

  afterAll(() => {
    front?.close();
    fake?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the fake's log lines are free-form
  function fakeLog(path: string): Promise<Record<string, any>[]> {
    return new Promise((resolve, reject) => {
      https
        .get(`${base}/__fake/log?path=${encodeURIComponent(path)}`, { ca }, (res) => {
          let text = "";
          res.on("data", (c) => (text += c));
          res.on("end", () => resolve(JSON.parse(text).entries));
        })
        .on("error", reject);
    });
  }

  async function call(args: unknown) {
    const res = await fetch(frontUrl + "/__bridge/api", {
      method: "POST",
      headers: { Origin: frontUrl },
      body: JSON.stringify(args),
    });
    expect(res.status).toBe(200);
    return res.json();
  }

  it("its signature is accepted", async () => {
    const r = await call({ method: "GET", path: "/home/catalogStamp", query: {} });
    expect(r).toMatchObject({ status: 200, body: { success: true } });
    const [entry] = await fakeLog("/home/catalogStamp");
    expect(entry.signature.verdict).toBe("ok");
    expect(entry.signature.record).toMatchObject({
      url: "/home/catalogStamp",
      versionInfo: "win_2.0.0",
    });
  });

  it("its sign member decrypts to the members and a timestamp", async () => {
    await call({
      method: "POST",
      path: "/login/sendCode",
      query: {},
      body: { captchaId: "x", captchaX: 10, captchaTrack: [[0, 0]] },
      sign: { phone: "13800000000" },
    });
    const [entry] = await fakeLog("/login/sendCode");
    expect(entry.signature.verdict).toBe("ok");
    expect(entry.sign.verdict).toBe("ok");
    expect(entry.sign.payload.phone).toBe("13800000000");
  });
});
