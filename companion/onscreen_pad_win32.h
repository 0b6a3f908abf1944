// onscreen_pad_win32.h: the parts of the Win32 pad's window: the window itself, and the pen and
// mouse input it reports.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "pad_window.h"

namespace companion {

struct Logo {
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // top-down BGRX, already over the window's background
};

struct Win32Pad {
    const PadWindowEvents* events = nullptr;
    std::uint32_t ink = 0;
    PadLayout layout;
    Logo logo;
    HWND window = nullptr;
    HWND ok = nullptr, undo = nullptr, clear = nullptr, status = nullptr;
    HFONT font = nullptr;
    UINT dpi = 96;          ///< the window's; the layout is in pixels at 96 dpi
    bool mirrored = false;  ///< right to left: each part's place taken from the right edge
};
extern Win32Pad g_pad;

/// A length of the layout in the window's pixels.
int Px(int logical);
/// Where a part of the layout at x, w wide, begins: mirrored for right to left, in the layout's
/// pixels.
int LeftOf(int x, int w);
double PxScale();

/// The logo as pixels over the window's background; empty when WIC cannot decode it (or COM
/// is not ready on this thread).
Logo DecodeLogo(const VlqxString& path, bool comReady);
void PaintLogo(HDC dc);

/// The signing area with the ink over it, antialiased; segments are in the layout's pixels, k
/// the window's pixels per layout pixel, ink 0xAARRGGBB (shown opaque).
void PaintInk(HDC dc, const RECT& area, const std::vector<DrawSegment>& segments, double k,
              std::uint32_t ink);

/// The dots per inch of the system, and of the monitor the window is on.
UINT SystemDpi();
UINT WindowDpi(HWND window);
/// The system's message font at the window's dpi; null when the system does not tell it.
HFONT MessageFont();
/// The prompt's height wrapped to width, in the window's font and pixels.
int PromptHeight(const std::wstring& prompt, int width);

/// The signing area in the window's pixels.
RECT AreaRect();
bool InArea(int x, int y);

/// Looks up the pointer and mouse history functions this system has (Windows 7 and Wine lack
/// some) and the high-resolution clock.
void LoadInputFunctions();
/// Pen and touch through pointer messages; false for the mouse, which keeps its own messages.
bool OnPointer(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
/// The mouse at (x, y) of the client area, with the positions Windows merged since the last.
void MouseInput(PadInputKind kind, int x, int y);

}  // namespace companion
