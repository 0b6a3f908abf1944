// onscreen_pad_win32_dpi.cpp: the Win32 pad's scale and font: the window's dots per inch, the
// message font at that scale, and the prompt's height in it.
#include "onscreen_pad_win32.h"

namespace companion {

namespace {

typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);
typedef UINT(WINAPI* GetDpiForSystemFn)();

// Looked up at run time: Windows before 10 (1607) and older Wine lack them.
template <typename Fn>
Fn User32(const char* name) {
    typedef void (*AnyFn)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr
               ? nullptr
               : reinterpret_cast<Fn>(reinterpret_cast<AnyFn>(GetProcAddress(user32, name)));
}

}  // namespace

UINT SystemDpi() {
    static const GetDpiForSystemFn forSystem = User32<GetDpiForSystemFn>("GetDpiForSystem");
    if (forSystem != nullptr) return forSystem();
    HDC dc = GetDC(nullptr);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc != nullptr) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT WindowDpi(HWND window) {
    static const GetDpiForWindowFn forWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    const UINT dpi = forWindow != nullptr ? forWindow(window) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

// The system's message font (the one dialogs use), not the 8 pt default GUI font; given for the
// system's dpi, scaled to the window's.
HFONT MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return nullptr;
    metrics.lfMessageFont.lfHeight = MulDiv(
        metrics.lfMessageFont.lfHeight, static_cast<int>(g_pad.dpi), static_cast<int>(SystemDpi()));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The prompt's height wrapped to the width, in the window's font.
int PromptHeight(const std::wstring& prompt, int width) {
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return 0;
    HGDIOBJ old = SelectObject(dc, g_pad.font);
    RECT box{0, 0, width, 0};
    DrawTextW(dc, prompt.c_str(), static_cast<int>(prompt.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return box.bottom - box.top;
}

}  // namespace companion
