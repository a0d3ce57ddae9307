// Shared pieces of the browser tests: a static server for the built pages with the app's
// content security policy, and a headless Debian Chromium driven by playwright-core.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const DIST = fileURLToPath(new URL("../../dist/", import.meta.url));
export const SHOTS =
  process.env.BROWSER_SHOTS ?? fileURLToPath(new URL("../../.browser-shots/", import.meta.url));

// The desktop shell's policy, with this server's origin standing for the app's schemes.
export const CSP =
  "default-src 'self'; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self' data:; connect-src 'self'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

/** Serves dist/ on a loopback port; the development bridge paths answer 404 like a missing bridge. */
export async function serveDist() {
  if (!existsSync(join(DIST, "index.html"))) {
    throw new Error(`no built pages in ${DIST}: run scripts/build.sh (or npm run build) first`);
  }
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST.endsWith(sep) ? DIST : DIST + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** A page that records script errors and policy violations for the test to check. */
export async function openPage(
  browser,
  url,
  { colorScheme = "light", viewport = { width: 1240, height: 820 }, storage } = {},
) {
  const context = await browser.newContext({ colorScheme, viewport, deviceScaleFactor: 1 });
  if (storage !== undefined) {
    await context.addInitScript((text) => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("ql.settings", text);
        sessionStorage.setItem("seeded", "1");
      }
    }, storage);
  }
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused to/i.test(m.text()))
      problems.push(m.text());
  });
  await page.goto(url);
  await page.waitForSelector(".app .side .nav-item");
  return { context, page, problems };
}

/** Settings record as the settings store writes it. */
export function settingsText(state) {
  return JSON.stringify({ state, version: 3 });
}

const SHELL_INFO = {
  version: "2.0.0",
  os: "win",
  osVersion: "10.0.19045",
  arch: "x86_64",
  system: "Linux 6.1.0-18-amd64",
  selftest: false,
  selftestMode: "",
};

/** Neutral replies of the stand-in shell to the commands the main page sends at start. */
function shellReply(cmd, args) {
  if (cmd === "app_info") return SHELL_INFO;
  if (cmd === "cursor_status") return { applied: null, scale: 1 };
  if (cmd === "session_get") return { loggedIn: true, migrated: false };
  if (cmd === "api_request") return { status: 200, body: { success: true, data: {} } };
  if (cmd === "cursor_set_scale") return { applied: null, scale: args.scale };
  return null;
}

/** Gives every page of `context` the desktop bridge script's stand-in, as window `label`. */
export async function installBridge(context, { label = "main", settings = null } = {}) {
  await context.addInitScript(
    ([lbl, text]) => {
      if (text && !sessionStorage.getItem("seeded")) {
        localStorage.setItem("ql.settings", text);
        sessionStorage.setItem("seeded", "1");
      }
      const listeners = new Map();
      window.__LUMETTO__ = {
        ipc: location.origin + "/__ipc/",
        skin: location.origin + "/__skin/",
        label: lbl,
        listeners,
        dispatch: (event, payload) => listeners.get(event)?.forEach((fn) => fn(payload)),
      };
    },
    [label, settings ? settingsText(settings) : ""],
  );
}

/** Answers the page's commands with `reply(cmd, args)` and records them in `calls`. */
export async function routeCommands(page, calls, reply) {
  await page.route("**/__ipc/**", async (route) => {
    const req = route.request();
    const cmd = decodeURIComponent(new URL(req.url()).pathname.replace("/__ipc/", ""));
    const args = req.postData() ? JSON.parse(req.postData()) : {};
    calls.push({ cmd, args });
    // A reply may be a promise; a thrown value is the command's failure value.
    let status = 200;
    let value;
    try {
      value = await reply(cmd, args);
    } catch (e) {
      status = 500;
      value = e;
    }
    await route.fulfill({
      status,
      headers: { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" },
      body: JSON.stringify(value ?? null),
    });
  });
}

/** Delivers a back-end event to the page. */
export function sendEvent(page, event, payload) {
  return page.evaluate(([e, p]) => window.__LUMETTO__.dispatch(e, p), [event, payload]);
}

/** Polls `cond` (which may be async) until it holds; `last` describes the state for the error. */
export async function waitFor(cond, last = () => "", ms = 5000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`condition not met in time (last: ${last()})`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/**
 * Opens the main page in a stand-in desktop shell: the page's bridge is present and every command
 * it sends is recorded in `calls` and answered here (`answer` may override any reply). `send`
 * delivers a back-end event to the page.
 */
export async function openShellPage(
  browser,
  url,
  {
    answer = () => undefined,
    settings = { lang: "en", theme: "light" },
    viewport = { width: 1240, height: 820 },
    colorScheme = "light",
    reducedMotion = "no-preference",
  } = {},
) {
  const context = await browser.newContext({
    viewport,
    colorScheme,
    reducedMotion,
    deviceScaleFactor: 1,
    // Images of a local test platform come over HTTPS from its own test CA.
    ignoreHTTPSErrors: true,
  });
  await installBridge(context, { settings });
  const page = await context.newPage();
  const calls = [];
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await routeCommands(page, calls, async (cmd, args) => {
    const own = await answer(cmd, args);
    return own === undefined ? shellReply(cmd, args) : own;
  });
  await page.goto(url);
  await page.waitForSelector(".app .side .nav-item");
  await page.waitForFunction(() => document.documentElement.getAttribute("data-os") === "win");
  return {
    context,
    page,
    calls,
    problems,
    send: (event, payload) => sendEvent(page, event, payload),
  };
}
