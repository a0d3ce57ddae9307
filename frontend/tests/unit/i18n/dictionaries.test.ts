import { beforeAll, describe, expect, it } from "vitest";
import { DICTIONARIES, LANGUAGES, i18n, initI18n, tagLabel, translate } from "../../../src/i18n";

const LANGS = ["zh-CN", "zh-TW", "en", "ja", "ru"] as const;

// The parameterised keys and their parameter names, identical in every language.
const PARAM_KEYS: Record<string, string[]> = {
  "ai.candProgress": ["n"],
  "ai.genProgress": ["n"],
  "ai.myWorksSub": ["n"],
  "apply.bytes": ["got", "total"],
  "apply.bytesOnly": ["got"],
  "auth.resend": ["n"],
  "chooser.files": ["n"],
  "common.downloadsN": ["n"],
  "common.states": ["n"],
  "det.anims": ["n"],
  "det.otherPlat": ["os"],
  "disc.count": ["n"],
  "disc.searchFor": ["q"],
  "err.invalid": ["detail"],
  "home.works": ["n"],
  "mix.mine": ["n"],
  "pack.confirm": ["n"],
  "pack.done": ["n"],
  "pack.failed": ["error", "name"],
  "pack.fallback": ["name"],
  "pack.modeFill": ["n"],
  "pack.sub": ["n", "total"],
  "pack.unused": ["names"],
  "toast.applied": ["name"],
  "toast.migrated": ["name"],
  "toast.signedIn": ["name"],
  "up.editingTitle": ["name"],
  "up.fallback": ["name"],
  "up.frames": ["n"],
  "up.mineSub": ["limit", "n"],
  "up.progress": ["pct", "sent", "total"],
  "up.resume": ["name"],
  "up.size": ["n"],
};

// Group sizes of the key set: 579 keys, plus common.free, which the detail page and the cards
// show as the badge of free skins, err.applyUnchanged, the text of a failed apply that left the
// user's cursors alone, set.noTray, shown instead of the close action when the desktop has no
// tray, fx.needsCompositor, shown when the desktop cannot show the effects, and the five edit
// keys, the labels of a text field's menu in the desktop program.
const GROUPS: Record<string, number> = {
  up: 113,
  ai: 41,
  err: 40,
  auth: 31,
  set: 27,
  det: 25,
  fx: 26,
  pack: 25,
  fxn: 23,
  state: 21,
  stateHint: 21,
  common: 19,
  home: 16,
  me: 16,
  chooser: 14,
  upd: 13,
  fit: 12,
  side: 10,
  toast: 10,
  tag: 9,
  apply: 8,
  disc: 8,
  profile: 8,
  nav: 7,
  doc: 6,
  edit: 5,
  fxcat: 6,
  mix: 6,
  top: 5,
  group: 4,
  support: 3,
  badge: 2,
  tray: 2,
  win: 2,
  app: 1,
  cat: 1,
  create: 1,
  search: 1,
};

const ROLES = [
  "arrow",
  "help",
  "appStarting",
  "wait",
  "crosshair",
  "ibeam",
  "pen",
  "no",
  "ns",
  "we",
  "nwse",
  "nesw",
  "move",
  "up",
  "hand",
  "pin",
  "person",
  "copy",
  "zoomIn",
  "zoomOut",
  "alias",
];
const ERROR_CODES = [
  "AI_BUSY",
  "AI_CANDIDATE_INVALID",
  "AI_CONTENT_REJECTED",
  "AI_FAILED",
  "AI_IDEA_INVALID",
  "AI_REF_INVALID",
  "AI_TASK_NOT_FOUND",
  "AI_UNAVAILABLE",
  "CAPTCHA_FAILED",
  "CAPTCHA_REQUIRED",
  "CLOCK_SKEW",
  "LOGIN_CODE_INVALID",
  "NICKNAME_INVALID",
  "SMS_SEND_FAILED",
  "SMS_TOO_FREQUENT",
  "UPLOAD_ALREADY_SUBMITTED",
  "UPLOAD_BUSY",
  "UPLOAD_IN_REVIEW",
  "UPLOAD_NOT_IN_REVIEW",
  "UPLOAD_COVER_INVALID",
  "UPLOAD_SESSION_GONE",
  "UPLOAD_INCOMPLETE",
  "UPLOAD_FAILED",
  "UPLOAD_INVALID",
  "UPLOAD_NAME_INVALID",
  "UPLOAD_LIMIT",
  "UPLOAD_LISTED",
  "UPLOAD_NOT_FOUND",
  "UPLOAD_TOO_LARGE",
  "USER_BANNED",
];

// Texts that are the same words in every script: product and platform names, units, figures.
const NEUTRAL = new Set([
  "app.name",
  "auth.tabWechat",
  "support.wechat",
  "chooser.mac.title",
  "chooser.win.title",
  "up.size",
  "apply.bytes",
  "apply.bytesOnly",
  "pack.failed",
]);

// The counted texts: each has i18next's plural variants ("_one", and in Russian "_few" and
// "_many") beside its base key, which is the "other" form and the only one in Chinese and
// Japanese.
const COUNTED = [
  "ai.myWorksSub",
  "chooser.files",
  "common.downloadsN",
  "common.states",
  "disc.count",
  "home.works",
  "pack.confirm",
  "pack.done",
  "pack.sub",
  "up.frames",
  "up.mineSub",
];
const PLURAL = /_(zero|one|two|few|many|other)$/;

const params = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const keysOf = (lang: (typeof LANGS)[number]) =>
  Object.keys(DICTIONARIES[lang])
    .filter((k) => !PLURAL.test(k))
    .sort();
const strip = (text: string) => text.replace(/\{\w+\}/g, "");

// Script tests: a Japanese text has kana or kanji, a Russian one Cyrillic, a Chinese one Han.
const KANA_KANJI = /[\u3040-\u30ff\u4e00-\u9fff]/;
const CYRILLIC = /[\u0400-\u04ff]/;
const HAN = /[\u4e00-\u9fff]/;
const KANA = /[\u3040-\u30ff]/;
// Simplified forms that Traditional Chinese writes differently.
const SIMPLIFIED_ONLY =
  /[这们说时会为么个对发现网络设览显动画选择复删应载录图频误请检启务护点击语标贴钮键盘热输换开关闭话题类试证码账号传]/;

describe("dictionaries", () => {
  beforeAll(async () => {
    await initI18n("zh-CN");
  });

  it("have the key groups with their sizes, 583 keys in each language", () => {
    for (const lang of LANGS) {
      const counts: Record<string, number> = {};
      for (const key of keysOf(lang)) {
        const group = key.slice(0, key.indexOf("."));
        counts[group] = (counts[group] ?? 0) + 1;
      }
      expect(counts, lang).toEqual(GROUPS);
      expect(keysOf(lang).length).toBe(588);
    }
  });

  it("share one key set", () => {
    const base = keysOf("zh-CN");
    for (const lang of LANGS) expect(keysOf(lang), lang).toEqual(base);
  });

  it("hold every per-id family the screens build keys from", () => {
    const needed = [
      ...ROLES.flatMap((r) => [`state.${r}`, `stateHint.${r}`]),
      ...ERROR_CODES.map((c) => `err.code.${c}`),
      ...["prepare", "download", "install", "done"].map((s) => `apply.${s}`),
      ...["home", "discover", "effects", "upload", "library", "settings", "create"].map(
        (n) => `nav.${n}`,
      ),
      ...["explore", "mine"].map((s) => `side.${s}`),
      ...["basic", "resize", "win", "mac"].map((g) => `group.${g}`),
    ];
    for (const lang of LANGS)
      for (const key of needed) expect(DICTIONARIES[lang][key], `${lang} ${key}`).toBeTruthy();
  });

  it("use the same parameter names in every language, and only in the parameterised keys", () => {
    for (const lang of LANGS) {
      for (const [key, text] of Object.entries(DICTIONARIES[lang])) {
        const base = key.replace(PLURAL, "");
        expect(params(text), `${lang} ${key}`).toEqual((PARAM_KEYS[base] ?? []).slice().sort());
        expect(strip(text), `${lang} ${key} has a stray brace`).not.toMatch(/[{}]/);
      }
    }
    expect(Object.keys(PARAM_KEYS)).toHaveLength(33);
  });

  it("are each written in their own language", () => {
    for (const [key, text] of Object.entries(DICTIONARIES.ja)) {
      if (!NEUTRAL.has(key)) expect(strip(text), `ja ${key}`).toMatch(KANA_KANJI);
    }
    for (const [key, text] of Object.entries(DICTIONARIES.ru)) {
      if (!NEUTRAL.has(key)) expect(strip(text), `ru ${key}`).toMatch(CYRILLIC);
    }
    for (const lang of ["zh-CN", "zh-TW"] as const) {
      for (const [key, text] of Object.entries(DICTIONARIES[lang])) {
        if (NEUTRAL.has(key) || key === "support.wechat" || key.startsWith("chooser.")) continue;
        expect(strip(text), `${lang} ${key}`).toMatch(HAN);
        expect(text, `${lang} ${key} has kana`).not.toMatch(KANA);
      }
    }
    for (const [key, text] of Object.entries(DICTIONARIES.en)) {
      expect(text, `en ${key}`).not.toMatch(/[\u0400-\u04ff\u3040-\u30ff]/);
      if (!key.startsWith("tag.")) expect(text, `en ${key}`).not.toMatch(HAN);
    }
  });

  it("write Traditional Chinese, not Simplified, in zh-TW", () => {
    for (const [key, text] of Object.entries(DICTIONARIES["zh-TW"])) {
      expect(text, `zh-TW ${key}`).not.toMatch(SIMPLIFIED_ONLY);
    }
    // Where the Simplified text uses characters that differ, the Traditional one differs too.
    let differing = 0;
    for (const [key, text] of Object.entries(DICTIONARIES["zh-CN"])) {
      if (SIMPLIFIED_ONLY.test(text)) {
        expect(DICTIONARIES["zh-TW"][key], key).not.toBe(text);
        differing++;
      }
    }
    expect(differing).toBeGreaterThan(200);
  });

  it("give every counted text the plural forms of its language", async () => {
    const variants = (lang: (typeof LANGS)[number]) =>
      Object.keys(DICTIONARIES[lang])
        .filter((k) => PLURAL.test(k))
        .sort();
    const want = (suffixes: string[]) => COUNTED.flatMap((k) => suffixes.map((s) => k + s)).sort();
    expect(variants("en")).toEqual(want(["_one"]));
    expect(variants("ru")).toEqual(
      want(["_one", "_few", "_many"])
        .concat(["det.anims_few", "det.anims_many", "det.anims_one"])
        .sort(),
    );
    for (const lang of ["zh-CN", "zh-TW", "ja"] as const) expect(variants(lang), lang).toEqual([]);

    const counted = (key: string, n: number, extra: Record<string, unknown> = {}) =>
      translate(key, { n, count: n, ...extra });
    await i18n.changeLanguage("en");
    expect([counted("up.frames", 1), counted("up.frames", 2), counted("up.frames", 0)]).toEqual([
      "1 frame",
      "2 frames",
      "0 frames",
    ]);
    expect(translate("pack.sub", { n: 1, total: 1, count: 1 })).toBe("1 of 1 file assigned");
    await i18n.changeLanguage("ru");
    expect([1, 3, 5, 11, 21, 22, 25].map((n) => counted("common.states", n))).toEqual([
      "1 состояние",
      "3 состояния",
      "5 состояний",
      "11 состояний",
      "21 состояние",
      "22 состояния",
      "25 состояний",
    ]);
    // Chinese and Japanese read the one text they had, whatever the count.
    for (const lang of ["zh-CN", "zh-TW", "ja"] as const) {
      await i18n.changeLanguage(lang);
      for (const key of COUNTED)
        for (const n of [1, 2, 5])
          expect(counted(key, n, { total: 9, limit: 9 }), `${lang} ${key}`).toBe(
            DICTIONARIES[lang][key]
              .replace("{n}", String(n))
              .replace("{total}", "9")
              .replace("{limit}", "9"),
          );
    }
    await i18n.changeLanguage("zh-CN");
  });

  it("name the product Lumetto in Chinese and Quillon elsewhere", () => {
    const want = {
      "zh-CN": "Lumetto",
      "zh-TW": "Lumetto",
      en: "Quillon",
      ja: "Quillon",
      ru: "Quillon",
    };
    for (const lang of LANGS) {
      const dict = DICTIONARIES[lang];
      expect(dict["app.name"]).toBe(want[lang]);
      const other = want[lang] === "Lumetto" ? "Quillon" : "Lumetto";
      for (const [key, text] of Object.entries(dict))
        expect(text, `${lang} ${key}`).not.toContain(other);
    }
    expect(DICTIONARIES["zh-CN"]["tray.show"]).toBe("打开Lumetto");
    expect(DICTIONARIES.en["tray.show"]).toBe("Open Quillon");
  });

  it("keep the fixed texts of the error table word for word", () => {
    const zh = DICTIONARIES["zh-CN"];
    const en = DICTIONARIES.en;
    expect([zh["err.network"], en["err.network"]]).toEqual([
      "网络连接失败，请检查网络后重试",
      "Can't reach the server. Check your connection and try again",
    ]);
    expect([zh["err.code.UPLOAD_TOO_LARGE"], en["err.code.UPLOAD_TOO_LARGE"]]).toEqual([
      "这一套太大了（超过 40 MB），减少一些动画帧再试",
      "This set is too large (over 40 MB). Try fewer animation frames",
    ]);
    expect([zh["err.code.AI_IDEA_INVALID"], en["err.code.AI_IDEA_INVALID"]]).toEqual([
      "请用 1～120 个字描述你想要的光标",
      "Describe your cursor in 1–120 characters.",
    ]);
    expect([
      zh["apply.prepare"],
      zh["apply.download"],
      zh["apply.install"],
      zh["apply.done"],
    ]).toEqual(["准备中…", "下载中…", "安装中…", "完成"]);
  });

  // The upload editor's and my uploads' server codes, in the words the user is told.
  it.each([
    ["UPLOAD_BUSY", "Your previous set is still being processed. Upload again when it's done"],
    ["UPLOAD_LIMIT", "You've reached the limit on uploads. Delete some first"],
    ["UPLOAD_TOO_LARGE", "This set is too large (over 40 MB). Try fewer animation frames"],
    ["UPLOAD_NAME_INVALID", "The name doesn't follow the naming rules. Change it and upload again"],
    [
      "UPLOAD_COVER_INVALID",
      "This cover can't be used. Please pick a PNG, JPG, WebP or GIF, at least 100×60 and under 30 MB",
    ],
    ["UPLOAD_INVALID", "The cursor set isn't valid. Check it and upload again"],
    ["UPLOAD_IN_REVIEW", "This set is in review. Withdraw the request before making changes"],
    ["UPLOAD_NOT_IN_REVIEW", "This set isn't in review"],
    ["UPLOAD_ALREADY_SUBMITTED", "Already submitted for review"],
    ["UPLOAD_LISTED", "A published set can't be deleted here. Contact support to take it down"],
    ["UPLOAD_NOT_FOUND", "This upload doesn't exist or was deleted"],
    ["UPLOAD_SESSION_GONE", "This upload has expired. Please upload again"],
    ["UPLOAD_INCOMPLETE", "The uploaded file is incomplete. Please upload again"],
    ["UPLOAD_FAILED", "Processing failed. Please upload again later"],
  ])("say %s in English as the upload error table does", (code, text) => {
    expect(DICTIONARIES.en[`err.code.${code}`]).toBe(text);
  });

  it("keep the upload table's Chinese texts and tell every reader what to do next", () => {
    const zh = DICTIONARIES["zh-CN"];
    expect([zh["err.code.UPLOAD_BUSY"], zh["err.code.UPLOAD_COVER_INVALID"]]).toEqual([
      "上一套还在处理，等它好了再传",
      "封面不合格，请换一张：PNG、JPG、WebP 或 GIF，至少 100×60，30 MB 以内",
    ]);
    // Where the English text sends the user somewhere, every language does: support takes a
    // published set down, a set in review is withdrawn first.
    const next: Record<string, Record<(typeof LANGS)[number], RegExp>> = {
      UPLOAD_LISTED: {
        "zh-CN": /客服/,
        "zh-TW": /客服/,
        en: /support/,
        ja: /サポート/,
        ru: /поддержк/,
      },
      UPLOAD_IN_REVIEW: {
        "zh-CN": /撤回/,
        "zh-TW": /撤回/,
        en: /Withdraw/,
        ja: /取り下げ/,
        ru: /Отзовите/,
      },
    };
    for (const [code, byLang] of Object.entries(next))
      for (const lang of LANGS)
        expect(DICTIONARIES[lang][`err.code.${code}`], `${lang} ${code}`).toMatch(byLang[lang]);
  });

  it("list the languages in menu order with their own labels", () => {
    expect(LANGUAGES.map((l) => `${l.code} ${l.label}`)).toEqual([
      "zh-CN 简体中文",
      "zh-TW 繁體中文",
      "en English",
      "ja 日本語",
      "ru Русский",
    ]);
  });

  it("look up flat keys, insert parameters unescaped and fall back as set up", async () => {
    await i18n.changeLanguage("en");
    expect(translate("up.progress", { pct: 42, sent: "1.2 MB", total: "3 MB" })).toBe(
      "Uploading 42% (1.2 MB / 3 MB)",
    );
    expect(translate("toast.applied", { name: "<b>&</b>" })).toBe("“<b>&</b>” is now your cursor");
    expect(translate("no.such.key")).toBe("no.such.key");
    expect(tagLabel("水果")).toBe("Fruit");
    expect(tagLabel("蒸汽波")).toBe("蒸汽波");
    await i18n.changeLanguage("ja");
    expect(translate("nav.home")).toBe("ホーム");
    i18n.addResource("zh-CN", "translation", "only.zh", "只有中文");
    expect(translate("only.zh")).toBe("只有中文");
  });
});
