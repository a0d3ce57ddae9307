import { useEffect, useId, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Icon } from "./Icon";
import type { IconName } from "./icons";

export interface ModalProps {
  title: string;
  icon?: IconName;
  onClose: () => void;
  closable?: boolean;
  /** true for the wide dialog; "zoom" and "chooser" for the two wider ones. */
  wide?: boolean | "zoom" | "chooser";
  className?: string;
  children?: ReactNode;
}

export function Modal({
  title,
  icon,
  onClose,
  closable = true,
  wide,
  className,
  children,
}: ModalProps) {
  const { t } = useTranslation();
  const dialog = useRef<HTMLDivElement>(null);
  // Read at the moment of the key press or click: both may change while the dialog is open.
  const closeRef = useRef(onClose);
  const closableRef = useRef(closable);
  closeRef.current = onClose;
  closableRef.current = closable;
  const titleId = useId();

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = dialog.current;
    // Hidden inputs (such as a file picker's) cannot take the focus and are passed over.
    const first = el?.querySelector<HTMLInputElement>(
      'input:not([type="checkbox"]):not([type="file"]):not([type="hidden"]):not([hidden])',
    );
    (first ?? el)?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && closableRef.current) {
        e.preventDefault();
        closeRef.current();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const wideClass = wide === true ? " wide" : wide ? ` wide ${wide}` : "";
  return (
    <div className="modal-layer">
      <div
        className="modal-back"
        onClick={() => {
          if (closableRef.current) closeRef.current();
        }}
      />
      <div
        ref={dialog}
        className={`modal${wideClass}${className ? " " + className : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div className="modal-head">
          <h2 id={titleId}>
            {icon && <Icon name={icon} size={22} />}
            <span>{title}</span>
          </h2>
          {closable && (
            <button
              type="button"
              className="icon-btn x"
              aria-label={t("common.close")}
              title={t("common.close")}
              onClick={() => {
                if (closableRef.current) closeRef.current();
              }}
            >
              <Icon name="x" />
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}
