// The self-test walks, loaded only when the program runs in self-test mode.
export { runSelftest } from "./full";
export { runUpdateSelftest } from "./update";
export { runUploadSelftest } from "./upload";
export { runEditSelftest } from "./edit";
