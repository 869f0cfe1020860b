#pragma once
// Screen captures of a native window as 32-bit top-down bitmap files. Qt-free, so that the Windows
// build of the Qt-free pieces can test it against a plain Win32 window.

#include <filesystem>

namespace lumarest {

// A native window handle: an HWND on Windows (what QWidget::winId() gives there).
using NativeWindow = void*;

inline constexpr const char* SCREENSHOT_FAILED_TEXT = "Native operator screenshot failed";
inline constexpr const char* SCREENSHOT_PIXELS_FAILED_TEXT = "Native screenshot pixels failed";
inline constexpr const char* SCREENSHOT_BLANK_TEXT = "Native operator screenshot is blank";

// Copies the screen area under the window's client area into `path` as a bitmap file. A copy whose
// pixels are all black is taken again by letting the top-level window paint itself. Fails with
// RuntimeError (one of the texts above) or std::filesystem::filesystem_error. Windows only.
void save_window(NativeWindow window, const std::filesystem::path& path);

}  // namespace lumarest
