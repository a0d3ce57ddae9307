// @vitest-environment node
import { constants, generateKeyPairSync, privateDecrypt } from "node:crypto";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  bridgeMiddleware,
  buildMultipart,
  isSafeApiPath,
  sortedJson,
} from "../../../dev-bridge/bridge.mjs";

// An upstream standing in for the platform: it decrypts the signature with the private half
// of a key made here and records what arrived.
const { publicKey, privateKey } = generateKeyPairSync("rsa", { modulusLength: 1024 });
const publicPem = publicKey.export({ type: "spki", format: "pem" }).toString();

function decrypt(b64: string): string {
  const raw = privateDecrypt(
    { key: privateKey, padding: constants.RSA_NO_PADDING },
    Buffer.from(b64, "base64"),
  );
  // PKCS#1 v1.5 type 2: 00 02 <non-zero padding> 00 <message>
  expect([raw[0], raw[1]]).toEqual([0, 2]);
  const sep = raw.indexOf(0, 2);
  expect(sep).toBeGreaterThanOrEqual(10);
  return raw.subarray(sep + 1).toString("utf8");
}

interface Seen {
  method: string;
  url: string;
  headers: http.IncomingHttpHeaders;
  body: Buffer;
}

let seen: Seen[] = [];
let reply: (s: Seen) => { status: number; body: string; date?: string } = () => ({
  status: 200,
  body: '{"success":true,"data":{"ok":1}}',
});

let upstream: http.Server;
let front: http.Server;
let frontUrl: string;

function listen(server: http.Server): Promise<string> {
  return new Promise((r) =>
    server.listen(0, "127.0.0.1", () =>
      r(`http://127.0.0.1:${(server.address() as AddressInfo).port}`),
    ),
  );
}

beforeAll(async () => {
  upstream = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const s = {
        method: req.method!,
        url: req.url!,
        headers: req.headers,
        body: Buffer.concat(chunks),
      };
      seen.push(s);
      const r = reply(s);
      res.writeHead(r.status, {
        "Content-Type": "application/json",
        ...(r.date ? { Date: r.date } : {}),
      });
      res.end(r.body);
    });
  });
  const base = await listen(upstream);
  const mw = bridgeMiddleware({
    apiBase: base,
    publicKeyPem: publicPem,
    token: "tok-1",
    version: "2.0.0-alpha.22",
  });
  front = http.createServer((req, res) =>
    mw(req, res, () => {
      res.statusCode = 404;
      res.end();
    }),
  );
  frontUrl = await listen(front);
});
afterAll(() => {
  upstream.close();
  front.close();
});
beforeEach(() => {
  seen = [];
  reply = () => ({ status: 200, body: '{"success":true,"data":{"ok":1}}' });
});

function post(path: string, body: string | Uint8Array, headers: Record<string, string> = {}) {
  return fetch(frontUrl + path, {
    method: "POST",
    headers: { Origin: frontUrl, "Content-Type": "application/json", ...headers },
    body: body as BodyInit,
  });
}

describe("development bridge", () => {
  it("signs an API request as the back end does and answers status and body", async () => {
    const res = await post(
      "/__bridge/api",
      JSON.stringify({
        method: "GET",
        path: "/cursors/search",
        query: { page: "1", searchValue: "a b&c" },
        body: null,
        sign: null,
      }),
    );
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ status: 200, body: { success: true, data: { ok: 1 } } });
    const s = seen[0];
    expect(s.method).toBe("GET");
    expect(s.url).toBe("/cursors/search?page=1&searchValue=a+b%26c");
    expect(s.headers.authorization).toBe("tok-1");
    expect(s.headers["content-type"]).toBeUndefined();
    const record = JSON.parse(decrypt(String(s.headers["version-info"])));
    expect(Object.keys(record)).toEqual(["timestamp", "url", "versionInfo"]);
    expect(record.url).toBe("/cursors/search");
    expect(record.versionInfo).toBe("win_2.0.0");
    expect(Math.abs(record.timestamp - Date.now())).toBeLessThan(5000);
  });

  it("encrypts sign members with a timestamp into the body's sign member", async () => {
    await post(
      "/__bridge/api",
      JSON.stringify({
        method: "POST",
        path: "/login/sendCode",
        query: {},
        body: { captchaId: "c1" },
        sign: { phone: "13800000000" },
      }),
    );
    const body = JSON.parse(seen[0].body.toString());
    expect(Object.keys(body)).toEqual(["captchaId", "sign"]);
    const payload = JSON.parse(decrypt(body.sign));
    expect(Object.keys(payload)).toEqual(["phone", "timestamp"]);
    expect(payload.phone).toBe("13800000000");
    expect(seen[0].headers["content-type"]).toBe("application/json");
  });

  it("retries once when a clock-skew refusal moved the clock", async () => {
    const ahead = new Date(Date.now() + 120_000).toUTCString();
    reply = () => ({ status: 400, body: '{"success":false,"code":"CLOCK_SKEW"}', date: ahead });
    const res = await post(
      "/__bridge/api",
      JSON.stringify({ method: "GET", path: "/home/data", query: {} }),
    );
    expect((await res.json()).status).toBe(400);
    expect(seen).toHaveLength(2);
    const t2 = JSON.parse(decrypt(String(seen[1].headers["version-info"]))).timestamp;
    expect(t2 - Date.now()).toBeGreaterThan(100_000);
  });

  it.each([
    ["/a/../b"],
    ["/a%2F..%2Fb"],
    ["/a%2e%2e/b"],
    ["/a?b=1"],
    ["/a#b"],
    ["/a\\b"],
    ["/a%0d%0ab"],
    ["relative"],
    [""],
  ])("refuses the path %j and sends nothing", async (path) => {
    const res = await post("/__bridge/api", JSON.stringify({ method: "GET", path, query: {} }));
    expect(res.status).toBe(502);
    expect(await res.json()).toMatchObject({ kind: "unknown", message: `bad path ${path}` });
    expect(seen).toEqual([]);
  });

  it("refuses another origin, a POST without origin and a foreign Host", async () => {
    const body = JSON.stringify({ method: "GET", path: "/home/data", query: {} });
    const other = await post("/__bridge/api", body, { Origin: "http://evil.example" });
    expect(other.status).toBe(403);
    const noOrigin = await new Promise<number>((resolve) => {
      const req = http.request(frontUrl + "/__bridge/api", { method: "POST" }, (r) =>
        resolve(r.statusCode!),
      );
      req.end(body);
    });
    expect(noOrigin).toBe(403);
    const rebound = await new Promise<number>((resolve) => {
      const req = http.request(
        frontUrl + "/__bridge/session",
        { headers: { Host: "attacker.example:1420" } },
        (r) => resolve(r.statusCode!),
      );
      req.end();
    });
    expect(rebound).toBe(403);
    expect(seen).toEqual([]);
  });

  it("answers the session from its token", async () => {
    const res = await fetch(frontUrl + "/__bridge/session");
    expect(await res.json()).toEqual({ loggedIn: true, migrated: false });
  });

  it("turns an upload into a signed multipart request with decoded headers", async () => {
    const res = await post("/__bridge/upload", new Uint8Array([1, 2, 3]), {
      "Content-Type": "application/octet-stream",
      "x-path": encodeURIComponent("/ai/candidates"),
      "x-fields": encodeURIComponent(JSON.stringify({ idea: "小猫", style: "" })),
      "x-file-field": "ref",
      "x-file-name": encodeURIComponent('a"b\r\n.png'),
      "x-mime": encodeURIComponent("image/png"),
    });
    expect(res.status).toBe(200);
    const s = seen[0];
    expect(s.url).toBe("/ai/candidates");
    expect(JSON.parse(decrypt(String(s.headers["version-info"]))).url).toBe("/ai/candidates");
    const text = s.body.toString("latin1");
    expect(String(s.headers["content-type"])).toMatch(/^multipart\/form-data; boundary=/);
    expect(text).toContain('name="idea"\r\n\r\n' + Buffer.from("小猫").toString("latin1"));
    expect(text).toContain('name="style"\r\n\r\n\r\n');
    expect(text).toContain(
      'name="ref"; filename="a%22b%0D%0A.png"\r\nContent-Type: image/png\r\n\r\n\x01\x02\x03\r\n',
    );
  });

  it("a transport failure is a network failure the page can normalise", async () => {
    const mw = bridgeMiddleware({
      apiBase: "http://127.0.0.1:1",
      publicKeyPem: publicPem,
      version: "1.0.0",
    });
    const srv = http.createServer((req, res) => mw(req, res, () => res.end()));
    const url = await listen(srv);
    const res = await fetch(url + "/__bridge/api", {
      method: "POST",
      headers: { Origin: url },
      body: JSON.stringify({ method: "GET", path: "/home/data", query: {} }),
    });
    srv.close();
    expect(res.status).toBe(502);
    expect(await res.json()).toMatchObject({ kind: "network" });
  });
});

describe("bridge helpers", () => {
  it("accepts plain API paths", () => {
    expect(isSafeApiPath("/")).toBe(true);
    expect(isSafeApiPath("/cursors/detailData")).toBe(true);
    expect(isSafeApiPath("/a..b")).toBe(false);
  });

  it("sorts object members by key bytes at every level", () => {
    expect(JSON.stringify(sortedJson({ b: 1, a: { d: 1, c: [{ z: 1, y: 2 }] }, B: 0 }))).toBe(
      '{"B":0,"a":{"c":[{"y":2,"z":1}],"d":1},"b":1}',
    );
  });

  it("writes text fields first, then the file", () => {
    const b = buildMultipart(
      [["k", "v"]],
      { field: "file", name: "f", mime: "x/y", bytes: Buffer.from("D") },
      "BB",
    );
    expect(b.toString()).toBe(
      '--BB\r\nContent-Disposition: form-data; name="k"\r\n\r\nv\r\n' +
        '--BB\r\nContent-Disposition: form-data; name="file"; filename="f"\r\nContent-Type: x/y\r\n\r\nD\r\n--BB--\r\n',
    );
  });
});
