// Development bridge: lets the pages run in a plain browser against a platform (the fake
// platform in tests). It stands in for the back end's pass-through commands: it signs each web
// API request the way the back end does and answers {status, body}. It listens on loopback only,
// serves only same-origin pages of this dev server, and is never part of a release build.
import { constants, publicEncrypt } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
/** Reads the bridge's settings from the environment (the same names the back end reads). */
export function optionsFromEnv(version, env = process.env) {
  const caFile = env.QL_API_CA;
  return {
    apiBase: env.QL_API_BASE?.replace(/\/+$/, ""),
    publicKeyPem: env.QL_API_PUBKEY,
    caPem: caFile ? readFileSync(caFile, "utf8") : undefined,
    token: env.QL_BRIDGE_TOKEN || null,
    version,
  };
}
export const MAX_REPLY_BYTES = 16 * 1024 * 1024;
export const MAX_REQUEST_BYTES = 64 * 1024 * 1024;
const SKEW_MS = 30_000;
export function shortVersion(version) {
  return version.split(/[-+]/)[0];
}
/** The back end's path rule, also after percent-decoding: no way out of the API base. */
export function isSafeApiPath(path) {
  if (!path.startsWith("/") || path.includes("?") || path.includes(".."))
    return false;
  let decoded;
  try {
    decoded = decodeURIComponent(path);
  }
  catch {
    return false;
  }
  for (const p of [path, decoded]) {
    // eslint-disable-next-line no-control-regex -- control bytes are what this refuses
    if (/[\x00-\x1f\x7f\\#?]/.test(p) || p.includes(".."))
      return false;
  }
  return true;
}
/** Objects with their members in the byte order of their keys, as the back end writes them. */
export function sortedJson(value) {
  if (Array.isArray(value))
    return value.map(sortedJson);
  if (value && typeof value === "object") {
    const out = {};
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    for (const k of keys) {
      out[k] = sortedJson(value[k]);
    }
    return out;
  }
  return value;
}
/** Multipart names: CR, LF and '"' percent-encoded, as browsers do. */
export function escapeMultipartName(name) {
  return name.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");
}
export function buildMultipart(fields, file, boundary) {
  const parts = [];
  for (const [k, v] of fields) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${escapeMultipartName(k)}"\r\n\r\n${v}\r\n`));
  }
  parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${escapeMultipartName(file.field)}"; ` +
    `filename="${escapeMultipartName(file.name)}"\r\nContent-Type: ${file.mime.replace(/[\r\n]/g, "")}\r\n\r\n`));
  parts.push(file.bytes, Buffer.from(`\r\n--${boundary}--\r\n`));
  return Buffer.concat(parts);
}
class BridgeFailure extends Error {
  kind;
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}
export function createBridge(options) {
  let clockOffset = 0;
  function now() {
    return Math.max(0, Date.now() + clockOffset);
  }
  function encrypt(text) {
    if (!options.publicKeyPem)
      throw new BridgeFailure("unknown", "public key: QL_API_PUBKEY not set");
    try {
      return publicEncrypt({ key: options.publicKeyPem, padding: constants.RSA_PKCS1_PADDING }, Buffer.from(text, "utf8")).toString("base64");
    }
    catch (e) {
      throw new BridgeFailure("unknown", `encrypt: ${e.message}`);
    }
  }
  function signedHeaders(path) {
    const record = JSON.stringify({
      timestamp: now(),
      url: path,
      versionInfo: `win_${shortVersion(options.version)}`,
    });
    const headers = { "version-info": encrypt(record) };
    if (options.token)
      headers.authorization = options.token;
    return headers;
  }
  /** Follows the platform's clock; answers whether the offset moved by 30 s or more. */
  function followDate(headers) {
    const date = headers.date ? Date.parse(headers.date) : NaN;
    if (!Number.isFinite(date))
      return false;
    let next = date + 500 - Date.now();
    if (Math.abs(next) < SKEW_MS)
      next = 0;
    const old = clockOffset;
    clockOffset = next;
    return Math.abs(old - next) >= SKEW_MS;
  }
  function send(method, url, headers, body, timeoutMs) {
    return new Promise((resolve, reject) => {
      const lib = url.protocol === "https:" ? https : http;
      const req = lib.request(url, {
        method,
        headers: body ? { ...headers, "content-length": String(body.length) } : headers,
        ca: url.protocol === "https:" && options.caPem ? options.caPem : undefined,
        timeout: timeoutMs,
      }, (res) => {
        const chunks = [];
        let size = 0;
        res.on("data", (c) => {
          size += c.length;
          if (size > MAX_REPLY_BYTES) {
            req.destroy(new Error("reply too large"));
            return;
          }
          chunks.push(c);
        });
        res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on("error", reject);
      });
      req.on("timeout", () => req.destroy(new Error("operation timed out")));
      req.on("error", (e) => reject(new BridgeFailure("network", e.message)));
      if (body)
        req.write(body);
      req.end();
    });
  }
  function parseBody(buf) {
    try {
      return JSON.parse(buf.toString("utf8"));
    }
    catch {
      return null;
    }
  }
  function base() {
    if (!options.apiBase)
      throw new BridgeFailure("network", "QL_API_BASE not set");
    return options.apiBase;
  }
  async function apiRequest(args) {
    const { method, path, query, body, sign } = args;
    if (method !== "GET" && method !== "POST") {
      throw new BridgeFailure("unknown", `unsupported method ${String(method)}`);
    }
    if (typeof path !== "string" || !isSafeApiPath(path)) {
      throw new BridgeFailure("unknown", `bad path ${String(path)}`);
    }
    const url = new URL(base() + path);
    if (query && typeof query === "object") {
      for (const [k, v] of Object.entries(query)) {
        url.searchParams.append(k, String(v));
      }
    }
    for (let attempt = 0;; attempt++) {
      let sendBody = body ?? null;
      if (sign && typeof sign === "object") {
        const payload = JSON.stringify(sortedJson({ ...sign, timestamp: now() }));
        const obj = sendBody && typeof sendBody === "object" && !Array.isArray(sendBody) ? sendBody : {};
        sendBody = { ...obj, sign: encrypt(payload) };
      }
      const headers = signedHeaders(path);
      let bytes = null;
      if (sendBody !== null) {
        bytes = Buffer.from(JSON.stringify(sortedJson(sendBody)), "utf8");
        headers["content-type"] = "application/json";
      }
      const reply = await send(method, url, headers, bytes, options.requestTimeoutMs ?? 30_000);
      const moved = followDate(reply.headers);
      const parsed = parseBody(reply.body);
      const skew = reply.status === 400 &&
        parsed !== null &&
        typeof parsed === "object" &&
        parsed.code === "CLOCK_SKEW";
      if (attempt === 0 && moved && skew)
        continue;
      return { status: reply.status, body: parsed };
    }
  }
  async function apiUpload(headers, bytes) {
    const header = (name) => {
      const v = headers[name];
      return decodeURIComponent(typeof v === "string" ? v : "");
    };
    const path = header("x-path");
    if (!isSafeApiPath(path))
      throw new BridgeFailure("unknown", `bad path ${path}`);
    let fields = [];
    const fieldsText = header("x-fields");
    if (fieldsText) {
      const parsed = JSON.parse(fieldsText);
      fields = Object.entries(parsed ?? {}).map(([k, v]) => [k, typeof v === "string" ? v : JSON.stringify(v)]);
    }
    const fieldName = header("x-file-field");
    const file = {
      field: /^[A-Za-z0-9_]+$/.test(fieldName) ? fieldName : "file",
      name: header("x-file-name"),
      mime: header("x-mime") || "application/octet-stream",
      bytes,
    };
    const boundary = `----lumetto-bridge-${Date.now().toString(16)}${Math.random().toString(16).slice(2)}`;
    const body = buildMultipart(fields, file, boundary);
    const signed = signedHeaders(path);
    signed["content-type"] = `multipart/form-data; boundary=${boundary}`;
    const reply = await send("POST", new URL(base() + path), signed, body, options.uploadTimeoutMs ?? 3_600_000);
    followDate(reply.headers);
    return { status: reply.status, body: parseBody(reply.body) };
  }
  return { apiRequest, apiUpload, session: () => ({ loggedIn: !!options.token, migrated: false }) };
}
function isLoopbackAddress(addr) {
  return !!addr && (addr === "::1" || addr.startsWith("127.") || addr === "::ffff:127.0.0.1");
}
/** Whether a request comes from this dev server's own page on loopback. */
export function isTrustedRequest(req) {
  if (!isLoopbackAddress(req.socket.remoteAddress))
    return false;
  const host = req.headers.host ?? "";
  const hostName = host.replace(/:\d+$/, "");
  if (!["127.0.0.1", "localhost", "[::1]"].includes(hostName))
    return false;
  const origin = req.headers.origin;
  if (origin === undefined) {
    // Browsers send Origin with every POST; a same-origin GET may come without one.
    return req.method === "GET" && req.headers["sec-fetch-site"] !== "cross-site";
  }
  try {
    return new URL(origin).host === host;
  }
  catch {
    return false;
  }
}
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size > limit) {
        reject(new BridgeFailure("invalid", "request too large"));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}
function answer(res, status, value) {
  res.statusCode = status;
  res.setHeader("Content-Type", "application/json");
  res.setHeader("Cache-Control", "no-store");
  res.end(JSON.stringify(value));
}
export const BRIDGE_PATHS = ["/__bridge/api", "/__bridge/upload", "/__bridge/session"];
/** Connect-style middleware answering the three bridge paths; other requests pass on. */
export function bridgeMiddleware(options) {
  const bridge = createBridge(options);
  return async (req, res, next) => {
    const path = (req.url ?? "").split("?")[0];
    if (!BRIDGE_PATHS.includes(path))
      return next();
    if (!isTrustedRequest(req))
      return answer(res, 403, { kind: "unknown", status: null, message: "forbidden", code: null });
    try {
      if (path === "/__bridge/session" && req.method === "GET")
        return answer(res, 200, bridge.session());
      if (req.method !== "POST")
        return answer(res, 405, { kind: "unknown", status: null, message: "method", code: null });
      if (path === "/__bridge/api") {
        const args = JSON.parse((await readBody(req, MAX_REQUEST_BYTES)).toString("utf8"));
        return answer(res, 200, await bridge.apiRequest(args));
      }
      if (path === "/__bridge/upload") {
        return answer(res, 200, await bridge.apiUpload(req.headers, await readBody(req, MAX_REQUEST_BYTES)));
      }
      return answer(res, 405, { kind: "unknown", status: null, message: "method", code: null });
    }
    catch (e) {
      const kind = e instanceof BridgeFailure ? e.kind : "unknown";
      answer(res, 502, { kind, status: null, message: e.message ?? String(e), code: null });
    }
  };
}
