import { useTranslation } from "react-i18next";
import { tagText } from "../shared/tags";
import { MAX_DESCRIPTION, MAX_NAME, MAX_TAGS, toggleTag } from "./editorRules";
import type { DraftEditor } from "./useDraft";

/** The skin's name, description and categories. */
export function MetaFields({ editor }: { editor: DraftEditor }) {
  const { t } = useTranslation();
  const { form, setForm, categories, catFailed: failed, loadCategories: retry } = editor;
  const full = form.tagIds.length >= MAX_TAGS;
  return (
    <div className="up-meta meta-form">
      <label className="up-field">
        <span className="form-label">{t("up.name")}</span>
        <input
          className="field"
          value={form.name}
          maxLength={MAX_NAME}
          placeholder={t("up.namePh")}
          onChange={(e) => setForm({ ...form, name: e.target.value })}
        />
        <span className="fine">{t("up.nameRule")}</span>
      </label>
      <label className="up-field wide">
        <span className="form-label">{t("up.description")}</span>
        <textarea
          className="field"
          rows={3}
          value={form.description}
          maxLength={MAX_DESCRIPTION}
          placeholder={t("up.descriptionPh")}
          onChange={(e) => setForm({ ...form, description: e.target.value })}
        />
      </label>
      <fieldset className="up-field wide up-cats">
        <legend className="form-label">
          {t("up.categories")} {form.tagIds.length}/{MAX_TAGS}
        </legend>
        {failed ? (
          <button type="button" className="link" onClick={retry}>
            {t("up.categoriesRetry")}
          </button>
        ) : (
          <div className="chips">
            {categories.map((c) => {
              const on = form.tagIds.includes(c.id);
              return (
                <label key={c.id} className={on ? "chip on" : "chip"} data-tag={c.id}>
                  <input
                    type="checkbox"
                    checked={on}
                    disabled={!on && full}
                    onChange={(e) =>
                      setForm({ ...form, tagIds: toggleTag(form.tagIds, c.id, e.target.checked) })
                    }
                  />
                  {tagText({ id: c.id, label: c.label })}
                </label>
              );
            })}
          </div>
        )}
      </fieldset>
    </div>
  );
}
