// A recorded fake of the page transport for controller tests: every command and web API call
// is logged in order, and answers come from per-command handlers the test sets.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell {
  desktop: boolean;
  log: string[];
  calls: { cmd: string; args?: Record<string, unknown> }[];
  commands: Record<string, Handler>;
  api: Record<string, Handler>;
  listeners: Map<string, Set<(p: unknown) => void>>;
  emit(event: string, payload?: unknown): void;
}

export function createFakeShell(): FakeShell {
  const shell: FakeShell = {
    desktop: true,
    log: [],
    calls: [],
    commands: {},
    api: {},
    listeners: new Map(),
    emit(event, payload) {
      shell.listeners.get(event)?.forEach((h) => h(payload));
    },
  };
  return shell;
}

export async function answer(shell: FakeShell, cmd: string, args?: Record<string, unknown>) {
  shell.calls.push({ cmd, args });
  if (cmd === "api_request") {
    const path = String(args?.path);
    shell.log.push(`${String(args?.method)} ${path}`);
    const h = shell.api[path];
    if (!h) return { status: 200, body: { success: true, data: {} } };
    return h(args);
  }
  shell.log.push(cmd);
  const h = shell.commands[cmd];
  return h ? h(args) : null;
}

/** The module factory for vi.mock of the transport; `current` gives the shell of the running test. */
export function transportMock(current: () => FakeShell) {
  return {
    hasShell: () => current().desktop,
    invoke: vi.fn((cmd: string, args?: Record<string, unknown>) => answer(current(), cmd, args)),
    invokeRaw: vi.fn((cmd: string) => answer(current(), cmd)),
    listen: vi.fn((event: string, handler: (p: unknown) => void) => {
      const shell = current();
      let set = shell.listeners.get(event);
      if (!set) shell.listeners.set(event, (set = new Set()));
      set.add(handler);
      shell.log.push(`listen ${event}`);
      return () => set!.delete(handler);
    }),
    skinSrc: (p: string) => "skin://localhost/" + p,
  };
}

/** The module factory for vi.mock of the environment: inside the desktop shell exactly when the
 *  running test's shell says so. */
export function envMock<T extends object>(real: T, current: () => FakeShell): T {
  return {
    ...real,
    get isDesktop() {
      return current().desktop;
    },
  };
}

export const ok = (data: unknown = {}) => ({ status: 200, body: { success: true, data } });
export const fail = (status: number, code: string | null = null, msg = "") => ({
  status,
  body: { success: false, code, msg },
});
