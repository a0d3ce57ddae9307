// Opens an address in the system's default handler (the shell checks the scheme).
// Loaded on first use.
import { invoke } from "./transport";

export const OPEN_URL_COMMAND = "open_url";

export async function openUrl(url: string): Promise<void> {
  await invoke(OPEN_URL_COMMAND, { url });
}
