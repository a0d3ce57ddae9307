import type { ComponentType } from "react";
import type { Route, RouteName } from "../../stores/nav";

export interface PageProps {
  route: Route;
  /** true when the page was reached by going back or forward in history. */
  restored: boolean;
}

/** The screen of each route (the app's table is screens/index.ts); a route without one shows
 *  the frame alone. */
export type ScreenTable = Partial<Record<RouteName, ComponentType<PageProps>>>;
