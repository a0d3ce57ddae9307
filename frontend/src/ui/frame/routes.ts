import type { ComponentType } from "react";
import type { Route, RouteName } from "../../stores/nav";

export interface PageProps {
  route: Route;
  /** true when the page was reached by going back or forward in history. */
  restored: boolean;
}

// The page of each route; a screen registers its page when it is built. A route without one
// shows the frame alone.
const PAGES: Partial<Record<RouteName, ComponentType<PageProps>>> = {};

export function registerPage(name: RouteName, component: ComponentType<PageProps>): void {
  PAGES[name] = component;
}

export function pageOf(name: RouteName): ComponentType<PageProps> | undefined {
  return PAGES[name];
}
