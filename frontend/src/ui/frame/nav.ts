import type { Route, RouteName } from "../../stores/nav";
import type { IconName } from "../kit/icons";

export interface NavItem {
  name: RouteName;
  icon: IconName;
  isNew?: boolean;
}

export interface NavGroup {
  id: "explore" | "mine";
  items: NavItem[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    id: "explore",
    items: [
      { name: "home", icon: "home" },
      { name: "discover", icon: "compass" },
      { name: "effects", icon: "sparkles", isNew: true },
      { name: "upload", icon: "upload" },
    ],
  },
  { id: "mine", items: [{ name: "library", icon: "user" }] },
];

/** The sidebar item that a route belongs to. */
export function navGroupOf(route: Route): string {
  if (route.name === "detail") return "discover";
  if (route.name === "doc") return route.id === "guide" ? "upload" : "settings";
  return route.name;
}
