import i18next, { type i18n as I18n } from "i18next";

/** The one dictionary instance of the page; components reach it through useTranslation. */
export const i18n: I18n = i18next.createInstance();
