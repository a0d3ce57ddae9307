// Page-side transport to the desktop back end.
//
// Inside the desktop shell a small bridge script is injected before any page script runs; it
// defines window.__LUMETTO__ with the two scheme bases and the event dispatcher. Commands go
// out as POST requests to the command scheme ("<ipc>/<command>"):
//   - JSON arguments: body = JSON object, Content-Type application/json;
//   - raw bytes: body = the bytes, Content-Type application/octet-stream, plus "x-" headers.
// The answer is status 200 with the success value (JSON, or raw bytes for octet-stream), or a
// non-200 status whose JSON body is the failure value (an AppError object or a plain string).
// Events arrive through window.__LUMETTO__.dispatch(name, payload), called by the back end.

export interface ShellBridge {
  ipc: string; // base address of the command scheme, ending in "/"
  skin: string; // base address of the skin scheme, ending in "/"
  label: string; // this window's label
  dispatch: (event: string, payload: unknown) => void;
  listeners: Map<string, Set<(payload: unknown) => void>>;
}

declare global {
  interface Window {
    __LUMETTO__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__LUMETTO__;
}

/** Whether the shell's bridge script is present (read once, as `isDesktop`, by env.ts). */
export function hasShell(): boolean {
  return shellBridge() !== undefined;
}

/** Failure of the transport itself (no shell, the request did not complete). */
export class TransportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TransportError";
  }
}

async function post(cmd: string, init: RequestInit): Promise<Response> {
  const bridge = shellBridge();
  if (!bridge) throw new TransportError("desktop-only");
  try {
    return await fetch(bridge.ipc + encodeURIComponent(cmd), { method: "POST", ...init });
  } catch (e) {
    throw new TransportError(`IPC request failed: ${String(e)}`);
  }
}

async function readAnswer<T>(res: Response): Promise<T> {
  const type = res.headers.get("Content-Type") ?? "";
  if (res.ok) {
    if (type.startsWith("application/octet-stream")) {
      return new Uint8Array(await res.arrayBuffer()) as unknown as T;
    }
    const text = await res.text();
    return (text === "" ? null : JSON.parse(text)) as T;
  }
  // Failure value: an AppError object or a plain string; reject with it unchanged.
  const text = await res.text();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    value = text;
  }
  throw value;
}

/** Invokes a command with JSON arguments (the command's own members only). */
export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const res = await post(cmd, {
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  return readAnswer<T>(res);
}

/** Invokes a raw-body command: the bytes as payload, plus "x-" headers. */
export async function invokeRaw<T>(
  cmd: string,
  bytes: Uint8Array | ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  for (const name of Object.keys(headers)) {
    if (!name.toLowerCase().startsWith("x-")) {
      throw new TransportError(`header ${name} must start with x-`);
    }
  }
  const res = await post(cmd, {
    headers: { ...headers, "Content-Type": "application/octet-stream" },
    body: bytes as BodyInit,
  });
  return readAnswer<T>(res);
}

export type Unlisten = () => void;

/** Listens to a back-end event; answers the function that stops listening. */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let set = bridge.listeners.get(event);
  if (!set) {
    set = new Set();
    bridge.listeners.set(event, set);
  }
  const fn = handler as (payload: unknown) => void;
  set.add(fn);
  return () => {
    bridge.listeners.get(event)?.delete(fn);
  };
}

/** Address of a path of the skin scheme, for example "draft/arrow/0". */
export function skinSrc(path: string): string {
  const bridge = shellBridge();
  const base = bridge ? bridge.skin : "skin://localhost/";
  return base + path.replace(/^\/+/, "");
}
