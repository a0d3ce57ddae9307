import { useTranslation } from "react-i18next";
import { isDesktop } from "../../controller";
import type { PageProps } from "../../ui/frame/routes";
import { useFilePicker } from "../../ui/kit/useFilePicker";
import { CoverPicker } from "./CoverPicker";
import { EditorFooter } from "./EditorFooter";
import { EditorHeader, EditorNotices } from "./EditorHeader";
import { MetaFields } from "./MetaFields";
import { PackChooserDialog } from "./PackChooserDialog";
import { PackReviewDialog } from "./PackReviewDialog";
import { StatePanel } from "./StatePanel";
import { StateTiles } from "./StateTiles";
import { TryArea } from "./TryArea";
import { useDraft } from "./useDraft";
import "../../styles/upload.css";
import "../../styles/editor.css";

const ONE_FILE = ".png,.gif,.cur,.ico,.ani";

/** Where a creator builds one skin from their own images and uploads it. */
export function UploadEditorPage({ route }: PageProps) {
  const { t } = useTranslation();
  const editor = useDraft(route.name === "upload" ? route.edit : undefined);
  const { view, selected } = editor;
  const [pickerInput, openPicker] = useFilePicker(ONE_FILE, (files) =>
    editor.importInto(selected, files.slice(0, 1)),
  );

  if (!isDesktop) {
    return (
      <div className="up-page">
        <EditorHeader hasDraft={false} onImport={() => undefined} total={null} />
        <p className="notice">{t("err.desktopOnly")}</p>
      </div>
    );
  }

  const header = (
    <EditorHeader
      hasDraft={view !== null}
      onImport={() => editor.setChooserOpen(true)}
      total={editor.uploadsTotal}
    />
  );
  if (!view) return <div className="up-page">{header}</div>;

  return (
    <div className="up-page">
      {header}
      {pickerInput}
      <EditorNotices editor={editor} view={view} />
      <div className="up-cols">
        <div className="up-main">
          <MetaFields editor={editor} />
          <CoverPicker />
          <StateTiles editor={editor} view={view} />
        </div>
        <aside className="up-aside editor panel">
          <StatePanel editor={editor} view={view} openPicker={openPicker} />
          <div className="up-label">{t("up.tryIt")}</div>
          <TryArea draft={view.draft} selected={selected} />
          <EditorFooter editor={editor} view={view} />
        </aside>
      </div>
      {editor.chooserOpen && (
        <PackChooserDialog
          onClose={() => editor.setChooserOpen(false)}
          onFiles={(files) => {
            editor.setChooserOpen(false);
            void editor.scanFiles(files);
          }}
        />
      )}
      {editor.pack && (
        <PackReviewDialog
          pack={editor.pack}
          onCancel={editor.closePack}
          onConfirm={editor.confirmPack}
        />
      )}
    </div>
  );
}
