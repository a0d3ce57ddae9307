/*
 * Shows an icon with a popup menu in the Windows notification area and turns mouse messages into
 * the callbacks of TrayOptions. create_win32_tray builds a Win32Tray, which owns a hidden message
 * window, the menu and the icon. The shell posts mouse messages to that window; proc finds the
 * object through the window's user data and passes them to icon_event, which reports them and may
 * open the menu. Two maps translate between the caller's text ids and the numeric ids Win32 menus
 * use. Window and menu belong to the thread that built them, which must run a message loop.
 */
#include "platform/win32/tray_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <iterator>
#include <map>
#include <vector>

#include "platform/win32/wide_text.h"

namespace app::platform {

namespace {

// Messages from WM_APP up are left to applications, so this one does not clash with system
// messages.
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
const wchar_t kWindowClass[] = L"LumettoTrayWindow";

// Answers null for empty data or data Windows cannot read; full() then leaves the icon flag out.
// The handle is destroyed with the tray.
HICON icon_from_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  // Icon resources may hold PNG data as they are.
  return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()),
                                  TRUE, 0x00030000, GetSystemMetrics(SM_CXSMICON),
                                  GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
}

class Win32Tray final : public Tray {
 public:
  // Also cleans up after a build that stopped halfway, hence the null tests. The icon is removed
  // before its window is destroyed because the shell identifies it by that window. The menu is
  // attached to no window, so it needs its own DestroyMenu.
  ~Win32Tray() override {
    if (window_) {
      NOTIFYICONDATAW nid = base();
      Shell_NotifyIconW(NIM_DELETE, &nid);
      DestroyWindow(window_);
    }
    if (menu_) DestroyMenu(menu_);
    if (icon_) DestroyIcon(icon_);
  }

  // Meant to run once per object. The window comes first because the icon's messages need a
  // target, and the shell is told last, when menu, icon and tooltip are ready. After an error the
  // destructor frees what was already made.
  std::expected<void, std::string> build(const TrayOptions& options) {
    options_ = options;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Tray::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // A message-only window is never visible and merely receives messages.
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    if (!window_) return std::unexpected("the tray's message window cannot be built");
    // Messages sent during creation arrive before this line, find no object and go to
    // DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

    menu_ = CreatePopupMenu();
    if (!menu_) return std::unexpected("the tray menu cannot be built");
    // Counting starts at 1 because TrackPopupMenu answers 0 when nothing is chosen. Separators use
    // no number: "show", separator, "quit" gives show 1 and quit 2.
    UINT next = 1;
    for (const auto& e : options.menu) {
      if (e.kind == TrayMenuEntry::Kind::Separator) {
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const UINT id = next++;
      UINT flags = MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED);
      if (e.kind == TrayMenuEntry::Kind::Check && e.checked) flags |= MF_CHECKED;
      if (!AppendMenuW(menu_, flags, id, widen(e.text).c_str()))
        return std::unexpected("the tray menu item `" + e.id + "` cannot be built");
      // If two entries share an id, both report it when chosen, but the set_ methods reach only
      // the later one.
      ids_[e.id] = id;
      names_[id] = e.id;
    }
    icon_ = icon_from_png(options.icon_png);
    tooltip_ = widen(options.tooltip);
    NOTIFYICONDATAW nid = full();
    if (!Shell_NotifyIconW(NIM_ADD, &nid))
      return std::unexpected("the notification area refused the icon");
    return {};
  }

  // MIIM_STRING limits the change to the text, so check mark, enabled state and number stay. FALSE
  // means the item is found by its number, not its position.
  std::expected<void, std::string> set_text(std::string_view id, std::string_view text) override {
    auto it = ids_.find(std::string(id));
    if (it == ids_.end()) return std::unexpected("no tray item `" + std::string(id) + "`");
    const std::wstring w = widen(text);
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING;
    mi.dwTypeData = const_cast<wchar_t*>(w.c_str());
    if (!SetMenuItemInfoW(menu_, it->second, FALSE, &mi))
      return std::unexpected("the tray item text cannot be changed");
    return {};
  }
  std::expected<void, std::string> set_checked(std::string_view id, bool on) override {
    auto it = ids_.find(std::string(id));
    if (it == ids_.end()) return std::unexpected("no tray item `" + std::string(id) + "`");
    // Win32 menus report nothing when marked from code, so nothing has to be held back.
    CheckMenuItem(menu_, it->second, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    return {};
  }
  std::expected<void, std::string> set_enabled(std::string_view id, bool on) override {
    auto it = ids_.find(std::string(id));
    if (it == ids_.end()) return std::unexpected("no tray item `" + std::string(id) + "`");
    EnableMenuItem(menu_, it->second, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    return {};
  }
  // The text is kept in tooltip_ as well, so that full() uses the current one. Only the tip flags
  // are set, which leaves icon and callback message alone. Text too long for szTip is cut to fit,
  // with its closing NUL.
  std::expected<void, std::string> set_tooltip(std::string_view text) override {
    tooltip_ = widen(text);
    NOTIFYICONDATAW nid = base();
    nid.uFlags = NIF_TIP | NIF_SHOWTIP;
    wcsncpy_s(nid.szTip, std::size(nid.szTip), tooltip_.c_str(), _TRUNCATE);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid))
      return std::unexpected("the tooltip cannot be changed");
    return {};
  }
  bool registered() const override { return window_ != nullptr; }

 private:
  // Window and icon number together name the icon to the shell, so adding, changing and deleting
  // must all start from these same values.
  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = kIconId;
    return nid;
  }
  NOTIFYICONDATAW full() const {
    NOTIFYICONDATAW nid = base();
    nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    nid.uCallbackMessage = kTrayMessage;
    nid.hIcon = icon_;
    wcsncpy_s(nid.szTip, std::size(nid.szTip), tooltip_.c_str(), _TRUNCATE);
    return nid;
  }

  // Shows the menu at the pointer and waits until it closes; other window messages are still
  // handled meanwhile. TPM_RETURNCMD hands back the chosen number directly, so no WM_COMMAND has
  // to be handled.
  void open_menu() {
    POINT pt{};
    GetCursorPos(&pt);
    SetForegroundWindow(window_);  // so that the menu closes when the user clicks elsewhere
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, window_, nullptr));
    // An empty message after the menu, as Windows advises for notification icons, lets it close
    // properly the next time it is opened.
    PostMessageW(window_, WM_NULL, 0, 0);
    if (chosen == 0) return;
    auto it = names_.find(chosen);
    if (it != names_.end() && options_.on_menu) options_.on_menu(it->second);
  }

  // Each event is reported before the menu opens, since open_menu returns only after the menu has
  // closed and on_menu has run. The right button opens the menu on release, the left one on press
  // and only when menu_on_left_click is set.
  void icon_event(UINT mouse) {
    auto tell = [&](TrayIconEvent e) {
      if (options_.on_icon) options_.on_icon(e);
    };
    switch (mouse) {
      case WM_LBUTTONDOWN:
        tell(TrayIconEvent::LeftDown);
        if (options_.menu_on_left_click) open_menu();
        break;
      case WM_LBUTTONUP:
        tell(TrayIconEvent::LeftUp);
        break;
      case WM_LBUTTONDBLCLK:
        tell(TrayIconEvent::DoubleClick);
        break;
      case WM_RBUTTONDOWN:
        tell(TrayIconEvent::RightDown);
        break;
      case WM_RBUTTONUP:
        tell(TrayIconEvent::RightUp);
        open_menu();
        break;
      case WM_MOUSEMOVE:
        tell(TrayIconEvent::Move);
        break;
      default:
        break;
    }
  }

  // Static because Windows calls a plain function. For the icon's message, wp carries the icon
  // number and the low word of lp the mouse message.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == kTrayMessage && wp == kIconId) {
      self->icon_event(static_cast<UINT>(LOWORD(lp)));
      return 0;
    }
    if (self && msg == self->taskbar_created_ && msg != 0) {
      // Explorer restarted: the icon has to be added again.
      NOTIFYICONDATAW nid = self->full();
      Shell_NotifyIconW(NIM_ADD, &nid);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  TrayOptions options_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::wstring tooltip_;
  // Filled together in build and not changed afterwards: ids_ serves the set_ methods, names_ the
  // menu choice.
  std::map<std::string, UINT> ids_;
  std::map<UINT, std::string> names_;
};

}  // namespace

// The tray lives on the heap because its window stores its address; the object must not move after
// build. On failure the unique_ptr destroys the half-built tray.
std::expected<std::unique_ptr<Tray>, std::string> create_win32_tray(const TrayOptions& options) {
  auto tray = std::make_unique<Win32Tray>();
  if (auto built = tray->build(options); !built) return std::unexpected(built.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace app::platform
