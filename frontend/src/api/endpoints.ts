// The platform's web API as the front end calls it. Every call goes through the back end's
// pass-through commands, which sign and send it.
import { apiRequest, apiUpload, type FileLike } from "./request";
import type { AppInfo } from "../bridge/types";
import type { ApiResult } from "./envelope";

export interface Page<T = Record<string, unknown>> {
  list: T[];
  total: number;
  [key: string]: unknown;
}

type Obj = Record<string, unknown>;
export type SortOrder = "new" | "hot";

async function data<T = Obj>(p: Promise<ApiResult<unknown>>): Promise<T> {
  return (await p).data as T;
}

async function member<T>(p: Promise<ApiResult<unknown>>, name: string): Promise<T> {
  const d = (await p).data as Obj;
  return d[name] as T;
}

export const api = {
  homeData: () => data(apiRequest("GET", "/home/data")),
  catalogStamp: () => member<unknown>(apiRequest("GET", "/home/catalogStamp"), "stamp"),
  homeNotice: () => member<Obj | null | undefined>(apiRequest("GET", "/home/notice"), "notice"),
  tagList: () => member<Obj[]>(apiRequest("GET", "/tag/liteList"), "list"),

  listByTag: (page: number, tagId: string | number | null = null, sort: SortOrder = "new") =>
    data<Page>(apiRequest("GET", "/cursors/listByTagId", { query: { page, tagId, sort } })),
  search: (page: number, searchValue: string, sort: SortOrder = "new") =>
    data<Page>(apiRequest("GET", "/cursors/search", { query: { page, searchValue, sort } })),
  detail: (cursorsId: string | number) =>
    data(apiRequest("GET", "/cursors/detailData", { query: { cursorsId } })),
  collect: (cursorId: string | number) =>
    apiRequest("POST", "/cursors/collection", { body: { cursorId } }),
  uncollect: (cursorId: string | number) =>
    apiRequest("POST", "/cursors/unCollection", { body: { cursorId } }),
  myCollection: (page: number) =>
    data<Page>(apiRequest("GET", "/cursors/myCollection", { query: { page } })),
  myDownloads: (page: number) =>
    data<Page>(apiRequest("GET", "/cursors/myDownloadRecord", { query: { page } })),

  captcha: () => data(apiRequest("GET", "/login/captcha")),
  sendCode: (
    phone: string,
    slide: { captchaId: unknown; captchaX: number; captchaTrack: [number, number][] },
  ) =>
    apiRequest("POST", "/login/sendCode", {
      body: {
        captchaId: slide.captchaId,
        captchaX: slide.captchaX,
        captchaTrack: slide.captchaTrack,
      },
      sign: { phone },
    }),
  loginByCode: (phone: string, code: string) =>
    data<{ token: string }>(apiRequest("POST", "/login/loginByCode", { sign: { phone, code } })),
  loginByWeChat: (code: string) =>
    data<{ token: string }>(apiRequest("POST", "/login/loginByWeChat", { body: { code } })),
  logout: () => apiRequest("GET", "/login/logout"),

  userInfo: () => data(apiRequest("GET", "/user/getUserInfo", { query: { attachedOrder: false } })),
  clientInfo: (info: AppInfo) =>
    apiRequest("POST", "/user/clientInfo", {
      body: { os: info.os, osVersion: info.osVersion, arch: info.arch, appVersion: info.version },
    }),
  updateNickName: (nickName: string) =>
    data(apiRequest("POST", "/user/updateNickName", { body: { nickName } })),
  updateAvatar: (image: FileLike) => apiUpload("/user/updateUserAvatar", {}, image, "file"),

  aiQuota: () => data(apiRequest("GET", "/ai/quota")),
  aiCandidates: (idea: string, style: string | null = null, ref: FileLike | null = null) =>
    member<string>(
      ref
        ? apiUpload("/ai/candidates", { idea, style: style ?? "" }, ref, "ref")
        : apiRequest("POST", "/ai/candidates", {
            body: style ? { idea, style } : { idea },
          }),
      "taskId",
    ),
  aiGenerate: (taskId: string, index: number, name?: string | null) =>
    member<string>(
      apiRequest("POST", "/ai/generate", {
        body: name ? { taskId, index, name } : { taskId, index },
      }),
      "taskId",
    ),
  aiTask: (taskId: string) => data(apiRequest("GET", "/ai/task", { query: { taskId } })),
  aiWorks: (page = 1) => data<Page>(apiRequest("GET", "/ai/works", { query: { page } })),

  uploadMine: (page = 1) => data<Page>(apiRequest("GET", "/upload/mine", { query: { page } })),
  uploadPack: (uploadId: string) =>
    data(apiRequest("GET", "/upload/pack", { query: { uploadId } })),
  uploadDiscard: (uploadId: string) =>
    apiRequest("POST", "/upload/discard", { body: { uploadId } }),
  uploadWithdraw: (uploadId: string) =>
    apiRequest("POST", "/upload/withdraw", { body: { uploadId } }),
  uploadDelete: (uploadId: string) => apiRequest("POST", "/upload/delete", { body: { uploadId } }),
  uploadPublish: (uploadId: string) =>
    apiRequest("POST", "/upload/publish", { body: { uploadId } }),
};
