// The effects engine module: engine, shared scheduler, catalogue, categories, reduced motion.
// The two variable fonts that glyph and text particles draw with.
import "@fontsource-variable/jetbrains-mono";
import "@fontsource-variable/unbounded";

export {
  FxEngine,
  engineK,
  K_MAX,
  type FxEngineOptions,
  type FxLayers,
  type AutoBox,
} from "./engine";
export { FxScheduler, FrameScheduler, type FrameClock, type ScheduledEngine } from "./scheduler";
export { FxCatalog, type FxCatalogEntry, type FxSlot } from "./catalog";
export { FX_CATEGORIES, prefersReducedMotion, type FxCategory } from "./core";
