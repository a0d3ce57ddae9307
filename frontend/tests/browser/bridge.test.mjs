// Browser mode in Chromium: the built main page reaches a stand-in platform only through the
// development bridge, signed; pages of other origins get nothing through it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { constants, generateKeyPairSync, privateDecrypt } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { bridgeMiddleware } from "../../dev-bridge/bridge.mjs";
import { launch } from "./harness.mjs";

const ROOT = fileURLToPath(new URL("../../", import.meta.url));
const { publicKey, privateKey } = generateKeyPairSync("rsa", { modulusLength: 2048 });

function decrypt(b64) {
  const raw = privateDecrypt(
    { key: privateKey, padding: constants.RSA_NO_PADDING },
    Buffer.from(b64, "base64"),
  );
  assert.deepEqual([raw[0], raw[1]], [0, 2]);
  return raw.subarray(raw.indexOf(0, 2) + 1).toString("utf8");
}

function listen(server) {
  return new Promise((r) =>
    server.listen(0, "127.0.0.1", () => r(`http://127.0.0.1:${server.address().port}`)),
  );
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

let dist;
let platform;
let app;
let other;
let appUrl;
let otherUrl;
let browser;
const seen = [];
const bridgeAnswers = [];

before(async () => {
  dist = mkdtempSync(join(tmpdir(), "lumetto-bridge-dist-"));
  execFileSync("npx", ["vite", "build", "--outDir", dist, "--emptyOutDir"], {
    cwd: ROOT,
    stdio: "ignore",
  });

  platform = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      seen.push({
        method: req.method,
        url: req.url,
        headers: req.headers,
        body: Buffer.concat(chunks).toString(),
      });
      const path = req.url.split("?")[0];
      const data =
        path === "/user/getUserInfo"
          ? { userId: 1, nickName: "测试" }
          : path === "/home/notice"
            ? { notice: null }
            : {};
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ success: true, data }));
    });
  });
  const base = await listen(platform);

  const bridge = bridgeMiddleware({
    apiBase: base,
    publicKeyPem: publicKey.export({ type: "spki", format: "pem" }).toString(),
    token: "bridge-token",
    version: "2.0.0-alpha.22",
  });
  app = createServer((req, res) => {
    if (req.url.startsWith("/__bridge/")) {
      res.on("finish", () => bridgeAnswers.push(`${req.method} ${req.url} ${res.statusCode}`));
    }
    return bridge(req, res, async () => {
      const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
      const file = normalize(join(dist, path === "/" ? "index.html" : path));
      if (!file.startsWith(dist + sep)) return res.writeHead(403).end();
      try {
        const body = readFileSync(file);
        res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
        res.end(body);
      } catch {
        res.writeHead(404).end();
      }
    });
  });
  appUrl = await listen(app);
  other = createServer((req, res) =>
    res.writeHead(200, { "Content-Type": "text/html" }).end("<p>other</p>"),
  );
  otherUrl = await listen(other);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  app?.close();
  other?.close();
  platform?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

describe("development bridge in Chromium", () => {
  it("the main page starts up through the bridge, every request signed", async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(appUrl + "/");
    await page.waitForFunction(() => document.documentElement.getAttribute("data-os") !== null);
    const deadline = Date.now() + 10_000;
    while (!seen.some((s) => s.url.startsWith("/home/notice")) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const paths = seen.map((s) => s.url.split("?")[0]);
    assert.ok(paths.includes("/user/getUserInfo"), `requests: ${paths.join(", ")}`);
    assert.ok(paths.includes("/home/notice"));
    for (const s of seen) {
      const record = JSON.parse(decrypt(s.headers["version-info"]));
      assert.equal(record.url, s.url.split("?")[0]);
      assert.equal(record.versionInfo, "win_2.0.0");
      assert.equal(s.headers.authorization, "bridge-token");
    }
    const user = seen.find((s) => s.url.startsWith("/user/getUserInfo"));
    assert.equal(user.url, "/user/getUserInfo?attachedOrder=false");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a page of another origin cannot use the bridge", async () => {
    const before = seen.length;
    const page = await browser.newPage();
    await page.goto(otherUrl + "/");
    const statuses = await page.evaluate(async (target) => {
      const body = JSON.stringify({ method: "GET", path: "/home/data", query: {} });
      const out = [];
      // A "simple" request is sent without a preflight; only the bridge's own check stops it.
      await fetch(target + "/__bridge/api", {
        method: "POST",
        mode: "no-cors",
        headers: { "Content-Type": "text/plain" },
        body,
      }).then(
        () => out.push("sent"),
        () => out.push("failed"),
      );
      await fetch(target + "/__bridge/session").then(
        (r) => out.push(r.status),
        () => out.push("blocked"),
      );
      return out;
    }, appUrl);
    assert.equal(statuses[0], "sent");
    assert.equal(seen.length, before, "nothing reached the platform");
    assert.ok(bridgeAnswers.includes("POST /__bridge/api 403"), bridgeAnswers.join(", "));
    await page.close();
  });
});
