import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Icon, type IconProps } from "./Icon";

export function Spinner({ size = 16 }: { size?: number }) {
  // The ring's thickness follows its size so that small spinners stay readable.
  const border = Math.max(1.5, Math.round(size / 9));
  return (
    <span
      className="spin-i"
      aria-hidden="true"
      style={{ width: size, height: size, borderWidth: border }}
    />
  );
}

export interface SwitchProps {
  checked: boolean;
  onChange: (value: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function Switch({ checked, onChange, label, disabled }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

export interface SegmentedOption<T> {
  value: T;
  label: ReactNode;
}

export interface SegmentedProps<T> {
  value: T;
  options: readonly SegmentedOption<T>[];
  onChange: (value: T) => void;
  label: string;
  disabled?: boolean;
}

export function Segmented<T extends string | number | null>({
  value,
  options,
  onChange,
  label,
  disabled,
}: SegmentedProps<T>) {
  return (
    <div className="seg" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          aria-pressed={o.value === value}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function EmptyState({ icon, children }: { icon: IconProps["name"]; children?: ReactNode }) {
  return (
    <div className="empty">
      <Icon name={icon} size={28} />
      {children}
    </div>
  );
}

export function ErrorPanel({ text, onRetry }: { text: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="empty error-panel" role="alert">
      <Icon name="info" size={28} />
      <p>{text}</p>
      <button type="button" className="btn small" onClick={onRetry}>
        <Icon name="refresh" size={14} />
        {t("common.retry")}
      </button>
    </div>
  );
}
