// The pointer and the monitor list on Windows. Built only by the Windows build; the Linux build
// uses platform/linux/pointer_x11.cpp. Positions and rectangles are physical pixels as long as
// the process is per-monitor DPI aware (its manifest says so).
#ifdef _WIN32

#include <windows.h>

#include "platform/pointer.h"

namespace app {

namespace {

// GetDpiForMonitor lives in shcore.dll (Windows 8.1 and later); without it every monitor has
// the system's scale.
double monitor_scale(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpi get_dpi = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpi>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT dpi_x = 0, dpi_y = 0;
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  if (get_dpi && SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) && dpi_x > 0)
    return dpi_x / 96.0;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& out = *reinterpret_cast<std::vector<MonitorRect>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;  // the whole area, taskbar included
  out.push_back({static_cast<double>(r.left), static_cast<double>(r.top),
                 static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top),
                 monitor_scale(monitor)});
  return TRUE;
}

class WinPointer final : public PointerInput {
 public:
  std::optional<PointerPosition> cursor_pos() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return PointerPosition{static_cast<double>(p.x), static_cast<double>(p.y)};
  }
  bool buttons_swapped() override { return GetSystemMetrics(SM_SWAPBUTTON) != 0; }
  bool button_down(MouseButton button) override {
    const int key = button == MouseButton::Left ? VK_LBUTTON : VK_RBUTTON;
    return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0;
  }
  std::optional<std::vector<MonitorRect>> monitor_rects() override {
    std::vector<MonitorRect> out;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out)))
      return std::nullopt;
    return out;
  }
};

}  // namespace

std::expected<std::unique_ptr<PointerInput>, std::string> open_pointer_input() {
  return std::make_unique<WinPointer>();
}

}  // namespace app

#endif
