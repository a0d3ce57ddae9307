import type { IncomingMessage, ServerResponse } from "node:http";

export interface BridgeOptions {
  /** API base without a trailing '/', for example https://127.0.0.1:8443 */
  apiBase?: string;
  /** RSA public key (PEM) the platform decrypts signatures with. */
  publicKeyPem?: string;
  /** Extra CA certificate (PEM) to trust for the API base, for a test CA. */
  caPem?: string;
  /** Session token to send as `authorization`; none means signed out. */
  token?: string | null;
  /** Application version; its part before '-' or '+' is signed. */
  version: string;
  /** Time-outs in ms (request 30 s, upload 3600 s by default). */
  requestTimeoutMs?: number;
  uploadTimeoutMs?: number;
}

export interface BridgeReply {
  status: number;
  body: unknown;
}

export declare function optionsFromEnv(version: string, env?: NodeJS.ProcessEnv): BridgeOptions;
export declare const MAX_REPLY_BYTES: number;
export declare const MAX_REQUEST_BYTES: number;
export declare const BRIDGE_PATHS: string[];
export declare function shortVersion(version: string): string;
export declare function isSafeApiPath(path: string): boolean;
export declare function sortedJson(value: unknown): unknown;
export declare function escapeMultipartName(name: string): string;
export declare function buildMultipart(
  fields: [string, string][],
  file: { field: string; name: string; mime: string; bytes: Buffer },
  boundary: string,
): Buffer;
export declare function createBridge(options: BridgeOptions): {
  apiRequest(args: Record<string, unknown>): Promise<BridgeReply>;
  apiUpload(headers: IncomingMessage["headers"], bytes: Buffer): Promise<BridgeReply>;
  session(): { loggedIn: boolean; migrated: boolean };
};
export declare function isTrustedRequest(req: IncomingMessage): boolean;
export declare function bridgeMiddleware(
  options: BridgeOptions,
): (req: IncomingMessage, res: ServerResponse, next: () => void) => Promise<void>;
