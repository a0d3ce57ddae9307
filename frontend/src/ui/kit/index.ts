export { Icon, type IconProps } from "./Icon";
export { ICONS, type IconName } from "./icons";
export {
  Spinner,
  Switch,
  Segmented,
  EmptyState,
  ErrorPanel,
  type SegmentedOption,
} from "./controls";
export { Avatar, AVATAR_COLORS, avatarColor } from "./avatar";
export { Modal, type ModalProps } from "./Modal";
export { FrameAnimator } from "./FrameAnimator";
export { useFilePicker } from "./useFilePicker";
export {
  SliderCaptcha,
  SlideTrack,
  TRACK_MAX,
  type CaptchaAnswer,
  type Captcha,
} from "./SliderCaptcha";
export { formatCompact, formatDate, coverWidth, formatBytes } from "./format";
