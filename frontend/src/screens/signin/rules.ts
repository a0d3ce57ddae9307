/** A mainland China mobile number: 11 digits with one of the carriers' prefixes. */
export const MOBILE_RULE = /^1(?:3\d|4[01456789]|5[0-35-9]|6[2567]|7[0-8]|8\d|9[0-35-9])\d{8}$/;
export const CODE_RULE = /^\d{6}$/;
/** 1 to 40 characters: CJK ideographs U+4E00..U+9FA5, ASCII letters and digits, _ and -. */
export const NICKNAME_RULE = /^[\u4e00-\u9fa5A-Za-z0-9_-]{1,40}$/;
