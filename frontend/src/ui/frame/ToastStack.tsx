import { useAppStore } from "../../stores/app";
import { Icon } from "../kit/Icon";
import type { IconName } from "../kit/icons";
import { ICONS } from "../kit/icons";

export function ToastStack() {
  const toasts = useAppStore((s) => s.toasts);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div className="toast" key={toast.id}>
          <Icon name={(toast.icon in ICONS ? toast.icon : "check") as IconName} size={16} />
          <span className="toast-text">{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              className="toast-act"
              onClick={() => {
                const run = toast.action!.run;
                useAppStore.getState().dismiss(toast.id);
                run();
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
