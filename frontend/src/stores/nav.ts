import { create } from "zustand";

export type LibraryTab = "recent" | "favs" | "downloads" | "uploads" | "mixes" | "ai";

export type Route =
  | { name: "home" }
  | { name: "discover" }
  | { name: "detail"; id: string }
  | { name: "effects" }
  | { name: "create" }
  | { name: "upload"; edit?: string }
  | { name: "doc"; id: string }
  | { name: "library"; tab?: LibraryTab }
  | { name: "settings" };

export type RouteName = Route["name"];

export interface NavEntry {
  route: Route;
  scroll: number;
}

export interface NavData {
  stack: NavEntry[];
  index: number;
  pop: boolean;
}

export interface NavActions {
  go: (route: Route) => void;
  back: () => void;
  forward: () => void;
  replace: (route: Route) => void;
  saveScroll: (y: number) => void;
}

export type NavState = NavData & NavActions;

export function initialNavData(): NavData {
  return { stack: [{ route: { name: "home" }, scroll: 0 }], index: 0, pop: false };
}

/** The route of the current history entry. */
export function currentRoute(state: NavData): Route {
  return state.stack[state.index].route;
}

export const useNavStore = create<NavState>()((set, get) => ({
  ...initialNavData(),
  go: (route) => {
    const { stack, index } = get();
    if (JSON.stringify(stack[index].route) === JSON.stringify(route)) return;
    const next = [...stack.slice(0, index + 1), { route, scroll: 0 }];
    set({ stack: next, index: next.length - 1, pop: false });
  },
  back: () => {
    const { index } = get();
    if (index > 0) set({ index: index - 1, pop: true });
  },
  forward: () => {
    const { stack, index } = get();
    if (index < stack.length - 1) set({ index: index + 1, pop: true });
  },
  replace: (route) => {
    const { stack, index } = get();
    const next = stack.slice();
    next[index] = { route, scroll: stack[index].scroll };
    set({ stack: next });
  },
  saveScroll: (y) => {
    const { stack, index } = get();
    if (stack[index].scroll === y) return;
    const next = stack.slice();
    next[index] = { ...stack[index], scroll: y };
    set({ stack: next });
  },
}));
