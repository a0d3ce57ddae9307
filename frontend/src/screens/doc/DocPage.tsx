import { useTranslation } from "react-i18next";
import type { MouseEvent } from "react";
import { openExternal } from "../../controller";
import { docLink, docText } from "../../docs";
import { useNavStore } from "../../stores/nav";
import type { PageProps } from "../../ui/frame/routes";
import { Icon } from "../../ui/kit/Icon";
import "../../styles/docs.css";

/** One embedded document: a legal text of the platform, or the creator guide. */
export function DocPage({ route }: PageProps) {
  const { t, i18n } = useTranslation();
  const canGoBack = useNavStore((s) => s.index > 0);
  const back = useNavStore((s) => s.back);
  const go = useNavStore((s) => s.go);
  const id = route.name === "doc" ? route.id : "";
  const doc = docText(id, i18n.language);

  // One handler for every link of the text: documents and pages of the app open here, web
  // addresses in the system browser, anything else does nothing.
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const a = (e.target as Element).closest("a");
    if (!a || !e.currentTarget.contains(a)) return;
    e.preventDefault();
    const link = docLink(a);
    if (link.kind === "doc") go({ name: "doc", id: link.id });
    else if (link.kind === "go")
      go(link.to === "upload" ? { name: "upload" } : { name: "library", tab: "uploads" });
    else if (link.kind === "external") void openExternal(link.url);
  };

  return (
    <div className="doc-page">
      <header className="doc-head">
        {canGoBack && (
          <button type="button" className="link doc-back" onClick={back}>
            <Icon name="left" size={16} />
            {t("common.back")}
          </button>
        )}
        <h1>{t(`doc.${id}`)}</h1>
        {doc?.zhOnly && <p className="doc-note">{t("doc.zhOnly")}</p>}
      </header>
      {doc ? (
        <div
          className={doc.legal ? "doc legal selectable" : "doc selectable"}
          lang={doc.lang}
          onClick={onClick}
          // Built-in texts, sanitised to a fixed set of tags when the front end is built.
          dangerouslySetInnerHTML={{ __html: doc.html }}
        />
      ) : (
        // An id the app has no text for (an old link, a hand-made route): the page stays whole.
        <div className="doc legal" lang="zh-CN" />
      )}
    </div>
  );
}
