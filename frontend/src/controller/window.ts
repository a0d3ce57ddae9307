// The frame's window buttons and title-bar drag.
import { windowApi } from "../bridge";

export const minimizeWindow = (): Promise<void> => windowApi.minimize();
export const toggleMaximizeWindow = (): Promise<void> => windowApi.toggleMaximize();
export const closeWindow = (): Promise<void> => windowApi.close();
export const startWindowMove = (): Promise<void> => windowApi.startDragging();
