import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { saveProfile } from "../../controller/session";
import { errorText } from "../../i18n";
import { useAppStore } from "../../stores/app";
import type { DialogProps } from "../../ui/frame/ModalHost";
import { Avatar } from "../../ui/kit/avatar";
import { Spinner } from "../../ui/kit/controls";
import { Icon } from "../../ui/kit/Icon";
import { Modal } from "../../ui/kit/Modal";
import { useFilePicker } from "../../ui/kit/useFilePicker";
import { NICKNAME_RULE } from "../signin/rules";
import { cropAvatar } from "./cropAvatar";

export const AVATAR_TYPES = "image/png,image/jpeg,image/webp";

export function ProfileDialog({ onClose }: DialogProps) {
  const { t } = useTranslation();
  const user = useAppStore((s) => s.user);
  const current = String(user?.nickName ?? "");
  const [nick, setNick] = useState(current);
  const [picked, setPicked] = useState<{ file: File; url: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const preview = useRef<string | null>(null);

  useEffect(
    () => () => {
      if (preview.current) URL.revokeObjectURL(preview.current);
    },
    [],
  );

  const [picker, openPicker] = useFilePicker(AVATAR_TYPES, (files) => {
    void cropAvatar(files[0]).then(
      (file) => {
        if (preview.current) URL.revokeObjectURL(preview.current);
        const url = URL.createObjectURL(file);
        preview.current = url;
        setPicked({ file, url });
        setError("");
      },
      () => setError(t("profile.badImage")),
    );
  });

  if (!user) return null;
  const trimmed = nick.trim();
  const valid = NICKNAME_RULE.test(trimmed);
  const changed = picked !== null || trimmed !== current;
  const canSave = valid && changed && !saving;

  const save = async () => {
    if (!canSave) return;
    setError("");
    setSaving(true);
    try {
      await saveProfile(picked?.file ?? null, trimmed !== current ? trimmed : null);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal title={t("profile.title")} icon="user" onClose={onClose}>
      {picker}
      <div className="profile-av-row">
        <button
          type="button"
          className="profile-av"
          onClick={openPicker}
          aria-label={t("profile.changeAvatar")}
        >
          {picked ? (
            <img src={picked.url} alt="" className="profile-av-img" />
          ) : (
            <Avatar
              name={current}
              src={String(user.avatarUrl ?? "") || null}
              className="profile-av-img"
            />
          )}
          <span className="profile-av-edit">
            <Icon name="edit" size={14} />
          </span>
        </button>
        <div>
          <button type="button" className="btn small" onClick={openPicker}>
            {t("profile.changeAvatar")}
          </button>
          <p className="fine muted">{t("profile.avatarHint")}</p>
        </div>
      </div>
      <label className="form-label" htmlFor="profile-nick">
        {t("profile.nickname")}
      </label>
      <input
        id="profile-nick"
        className="field"
        maxLength={40}
        value={nick}
        onChange={(e) => setNick(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void save();
        }}
      />
      <p className={`fine${trimmed !== "" && !valid ? " bad" : " muted"}`}>
        {t("profile.nicknameHint")}
      </p>
      <p className="form-error" role="alert">
        {error}
      </p>
      <div className="dialog-btns">
        <button type="button" className="btn large" onClick={onClose}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className="btn primary large"
          disabled={!canSave}
          onClick={() => void save()}
        >
          {saving ? <Spinner /> : t("profile.save")}
        </button>
      </div>
    </Modal>
  );
}
