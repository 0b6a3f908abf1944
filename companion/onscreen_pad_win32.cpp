// onscreen_pad_win32.cpp: the on-screen pad's window in Win32 on the companion's own thread. It
// shows what it is given and reports the pen and the buttons.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Needs the types of windows.h.
#include <wincodec.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pad_window.h"

namespace companion {

namespace {

const wchar_t kClass[] = L"Velsig Signing Pad Window Class";
const wchar_t kTitle[] = L"Velsig signing pad";
enum ButtonId { kOk = 101, kClear = 102, kCancel = 103 };

typedef BOOL(WINAPI* GetPointerTypeFn)(UINT32, POINTER_INPUT_TYPE*);
typedef BOOL(WINAPI* GetPointerInfoFn)(UINT32, POINTER_INFO*);
typedef BOOL(WINAPI* GetPointerPenInfoFn)(UINT32, POINTER_PEN_INFO*);
typedef BOOL(WINAPI* GetPointerInfoHistoryFn)(UINT32, UINT32*, POINTER_INFO*);
typedef BOOL(WINAPI* GetPointerPenInfoHistoryFn)(UINT32, UINT32*, POINTER_PEN_INFO*);
typedef int(WINAPI* GetMouseMovePointsExFn)(UINT, MOUSEMOVEPOINT*, MOUSEMOVEPOINT*, int, DWORD);

struct Logo {
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // top-down BGRX, already over the window's background
};

struct Pad {
    const PadWindowEvents* events = nullptr;
    std::uint32_t ink = 0;
    PadLayout layout;
    std::wstring prompt;
    Logo logo;
    HWND window = nullptr;
} g_pad;

bool g_registered = false;
bool g_comReady = false;
// Looked up at run time: Windows 7 and Wine 8 lack some of them.
GetPointerTypeFn g_getPointerType = nullptr;
GetPointerInfoFn g_getPointerInfo = nullptr;
GetPointerPenInfoFn g_getPointerPenInfo = nullptr;
GetPointerInfoHistoryFn g_getPointerInfoHistory = nullptr;
GetPointerPenInfoHistoryFn g_getPointerPenInfoHistory = nullptr;
GetMouseMovePointsExFn g_getMouseMovePointsEx = nullptr;
// The mouse's last reading taken, on the screen: where its history of the next message starts.
MOUSEMOVEPOINT g_lastMouse{};
LONGLONG g_countsPerSecond = 0;

RECT AreaRect() {
    RECT r{PadLayout::kMargin, PadLayout::kAreaTop, PadLayout::kMargin + g_pad.layout.areaWidth,
           PadLayout::kAreaTop + g_pad.layout.areaHeight};
    return r;
}

bool InArea(int x, int y) {
    const RECT area = AreaRect();
    const POINT p{x, y};
    return PtInRect(&area, p) != 0;
}

double AreaX(int clientX) { return clientX - PadLayout::kMargin; }
double AreaY(int clientY) { return clientY - PadLayout::kAreaTop; }

// The logo as pixels over the window's background; an empty logo when WIC cannot decode it.
Logo DecodeLogo(const VlqxString& path) {
    Logo logo;
    if (path.empty() || !g_comReady) return logo;
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    const std::wstring file(path.begin(), path.end());
    UINT w = 0, h = 0;
    std::vector<std::uint32_t> bgra;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &converted)) &&
        SUCCEEDED(converted->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
        bgra.resize(static_cast<std::size_t>(w) * h);
        if (FAILED(converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(bgra.size() * 4),
                                         reinterpret_cast<BYTE*>(bgra.data()))))
            bgra.clear();
    }
    if (converted != nullptr) converted->Release();
    if (frame != nullptr) frame->Release();
    if (decoder != nullptr) decoder->Release();
    if (factory != nullptr) factory->Release();
    if (bgra.empty()) return logo;

    // StretchDIBits copies without blending: mix the transparency in here.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const unsigned back[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
    for (std::uint32_t& p : bgra) {
        const unsigned a = p >> 24;
        std::uint32_t mixed = 0;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = (p >> (8 * c)) & 0xFF;
            mixed |= ((v * a + back[c] * (255 - a) + 127) / 255) << (8 * c);
        }
        p = mixed;
    }
    logo.width = w;
    logo.height = h;
    logo.pixels = std::move(bgra);
    return logo;
}

void PaintLogo(HDC dc) {
    const Logo& logo = g_pad.logo;
    if (logo.pixels.empty()) return;
    // Fitted into its box, keeping its proportions.
    const double scale = std::min(static_cast<double>(PadLayout::kLogoWidth) / logo.width,
                                  static_cast<double>(PadLayout::kLogoHeight) / logo.height);
    const int w = std::max(1, static_cast<int>(std::lround(logo.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(logo.height * scale)));
    const int x = PadLayout::kMargin + (PadLayout::kLogoWidth - w) / 2;
    const int y = PadLayout::kMargin + (PadLayout::kLogoHeight - h) / 2;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(logo.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(logo.height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, x, y, w, h, 0, 0, static_cast<int>(logo.width), static_cast<int>(logo.height),
                  logo.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

void PaintArea(HDC dc) {
    const RECT area = AreaRect();
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(140, 140, 140));
    HGDIOBJ old = SelectObject(dc, grey);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, area.left, area.top, area.right, area.bottom);
    // A signing line a quarter above the bottom.
    const int line = area.top + g_pad.layout.areaHeight * 3 / 4;
    MoveToEx(dc, area.left + 16, line, nullptr);
    LineTo(dc, area.right - 16, line);
    SelectObject(dc, old);
    DeleteObject(grey);

    // The window shows opaque ink even for a translucent colour, so that it can be seen.
    const COLORREF ink = RGB((g_pad.ink >> 16) & 0xFF, (g_pad.ink >> 8) & 0xFF, g_pad.ink & 0xFF);
    HRGN clip = CreateRectRgnIndirect(&area);
    SelectClipRgn(dc, clip);
    for (const DrawSegment& s : g_pad.events->segments()) {
        HPEN pen = CreatePen(PS_SOLID, static_cast<int>(std::lround(s.width)), ink);
        HGDIOBJ previous = SelectObject(dc, pen);
        MoveToEx(dc, area.left + static_cast<int>(std::lround(s.x0)),
                 area.top + static_cast<int>(std::lround(s.y0)), nullptr);
        LineTo(dc, area.left + static_cast<int>(std::lround(s.x1)),
               area.top + static_cast<int>(std::lround(s.y1)));
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
}

void Paint(HWND wnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT client;
    GetClientRect(wnd, &client);
    // Everything but the area, which paints itself whole.
    const RECT area = AreaRect();
    HRGN rest = CreateRectRgnIndirect(&client);
    HRGN areaRgn = CreateRectRgnIndirect(&area);
    CombineRgn(rest, rest, areaRgn, RGN_DIFF);
    FillRgn(dc, rest, GetSysColorBrush(COLOR_BTNFACE));
    DeleteObject(areaRgn);
    DeleteObject(rest);

    PaintLogo(dc);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT prompt{PadLayout::kMargin * 2 + PadLayout::kLogoWidth, PadLayout::kMargin,
                g_pad.layout.ClientWidth() - PadLayout::kMargin,
                PadLayout::kMargin + PadLayout::kLogoHeight};
    DrawTextW(dc, g_pad.prompt.c_str(), static_cast<int>(g_pad.prompt.size()), &prompt,
              DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    PaintArea(dc);
    EndPaint(wnd, &ps);
}

// The high-resolution count where the system gave one, its millisecond tick otherwise.
std::int64_t PointerTimeUs(const POINTER_INFO& info) {
    if (info.PerformanceCount == 0 || g_countsPerSecond <= 0)
        return static_cast<std::int64_t>(info.dwTime) * 1000;
    const auto count = static_cast<std::int64_t>(info.PerformanceCount);
    return count / g_countsPerSecond * 1000000 +
           count % g_countsPerSecond * 1000000 / g_countsPerSecond;
}

PadPoint PointerPoint(HWND wnd, const POINTER_INFO& info) {
    POINT at = info.ptPixelLocation;
    ScreenToClient(wnd, &at);
    PadPoint p;
    p.x = AreaX(at.x);
    p.y = AreaY(at.y);
    p.down = (info.pointerFlags & POINTER_FLAG_INCONTACT) != 0;
    p.deviceTimeUs = PointerTimeUs(info);
    p.has = PEN_CONTACT | PEN_DEVICE_TIME;
    return p;
}

PadPoint PenPoint(HWND wnd, const POINTER_PEN_INFO& pen) {
    PadPoint p = PointerPoint(wnd, pen.pointerInfo);
    if ((pen.penMask & PEN_MASK_PRESSURE) != 0) {
        p.pressure = pen.pressure / 1024.0;
        p.has |= PEN_PRESSURE;
    }
    if ((pen.penMask & PEN_MASK_TILT_X) != 0) {
        p.tiltX = pen.tiltX;
        p.has |= PEN_TILT_X;
    }
    if ((pen.penMask & PEN_MASK_TILT_Y) != 0) {
        p.tiltY = pen.tiltY;
        p.has |= PEN_TILT_Y;
    }
    if ((pen.penMask & PEN_MASK_ROTATION) != 0) {
        p.rotation = pen.rotation;
        p.has |= PEN_ROTATION;
    }
    return p;
}

// The frames Windows merged into this message, most recent first as it gives them, here
// oldest first; the current frame alone where the history cannot be had.
template <typename Info, typename HistoryFn, typename MakePoint>
void AddHistory(HWND wnd, UINT32 id, const Info& current, UINT32 count, HistoryFn history,
                MakePoint point, std::vector<PadPoint>* points) {
    std::vector<Info> frames;
    if (count > 1 && history != nullptr) {
        frames.resize(count);
        if (!history(id, &count, frames.data())) count = 0;
        frames.resize(std::min<std::size_t>(count, frames.size()));
    }
    if (frames.empty()) frames.push_back(current);
    for (auto f = frames.rbegin(); f != frames.rend(); ++f) points->push_back(point(wnd, *f));
}

// Pen and touch through pointer messages; the mouse keeps its own messages.
bool OnPointer(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (g_getPointerType == nullptr) return false;
    const UINT32 id = GET_POINTERID_WPARAM(wParam);
    POINTER_INPUT_TYPE type = PT_POINTER;
    if (!g_getPointerType(id, &type) || type == PT_MOUSE) return false;
    PadInput input;
    input.tool = type == PT_PEN ? TOOL_PEN : type == PT_TOUCH ? TOOL_TOUCH : TOOL_UNKNOWN;
    POINTER_PEN_INFO pen{};
    POINTER_INFO info{};
    if (type == PT_PEN && g_getPointerPenInfo != nullptr && g_getPointerPenInfo(id, &pen)) {
        if ((pen.penFlags & (PEN_FLAG_ERASER | PEN_FLAG_INVERTED)) != 0) input.tool = TOOL_ERASER;
        AddHistory(wnd, id, pen, pen.pointerInfo.historyCount, g_getPointerPenInfoHistory, PenPoint,
                   &input.points);
    } else if (g_getPointerInfo != nullptr && g_getPointerInfo(id, &info)) {
        AddHistory(wnd, id, info, info.historyCount, g_getPointerInfoHistory, PointerPoint,
                   &input.points);
    } else {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(wnd, &at);
        PadPoint p;
        p.x = AreaX(at.x);
        p.y = AreaY(at.y);
        input.points.push_back(p);
    }
    switch (msg) {
        case WM_POINTERDOWN: {
            const PadPoint& at = input.points.back();
            if (!InArea(static_cast<int>(std::lround(at.x)) + PadLayout::kMargin,
                        static_cast<int>(std::lround(at.y)) + PadLayout::kAreaTop))
                return true;
            input.kind = PAD_INPUT_DOWN;
            break;
        }
        case WM_POINTERUPDATE:
            input.kind = PAD_INPUT_MOVE;
            break;
        case WM_POINTERUP:
            input.kind = PAD_INPUT_UP;
            break;
        default:  // the pointer left the window or lost its capture
            input.kind = PAD_INPUT_LEAVE;
            input.points.clear();
            break;
    }
    g_pad.events->input(input);
    return true;
}

// The mouse's reading at a point of the client area, its time in the message clock's ms.
PadPoint MouseReading(POINT client, DWORD ms) {
    PadPoint p;
    p.x = AreaX(client.x);
    p.y = AreaY(client.y);
    p.deviceTimeUs = static_cast<std::int64_t>(ms) * 1000;
    p.has = PEN_DEVICE_TIME;
    return p;
}

// The positions Windows merged into this mouse message since the last one taken, oldest first.
// It keeps the last 64 of them, most recent first, the message's own among them.
void AddMouseHistory(const MOUSEMOVEPOINT& now, std::vector<PadPoint>* points) {
    if (g_getMouseMovePointsEx == nullptr) return;
    // By its place alone: the message's time need not be the one the history recorded.
    MOUSEMOVEPOINT in{};
    in.x = now.x;
    in.y = now.y;
    MOUSEMOVEPOINT out[64];
    const int n = g_getMouseMovePointsEx(sizeof in, &in, out, 64, GMMP_USE_DISPLAY_POINTS);
    if (n <= 1) return;  // -1 where the system keeps no history
    int older = 1;
    while (older < n &&
           !(out[older].x == g_lastMouse.x && out[older].y == g_lastMouse.y &&
             out[older].time == g_lastMouse.time) &&
           out[older].time >= g_lastMouse.time)
        ++older;
    for (int i = older - 1; i >= 1; --i) {
        // Display points are 16-bit: left of or above the main screen they wrap.
        POINT at{out[i].x > 32767 ? out[i].x - 65536 : out[i].x,
                 out[i].y > 32767 ? out[i].y - 65536 : out[i].y};
        ScreenToClient(g_pad.window, &at);
        points->push_back(MouseReading(at, out[i].time));
    }
}

// The mouse has no pressure; its history comes where the system keeps one.
void MouseInput(PadInputKind kind, int x, int y) {
    PadInput input;
    input.kind = kind;
    input.tool = TOOL_MOUSE;
    if (kind != PAD_INPUT_LEAVE) {
        POINT client{x, y};
        POINT screen = client;
        ClientToScreen(g_pad.window, &screen);
        MOUSEMOVEPOINT now{};
        now.x = screen.x & 0xFFFF;
        now.y = screen.y & 0xFFFF;
        now.time = static_cast<DWORD>(GetMessageTime());
        if (kind != PAD_INPUT_DOWN) AddMouseHistory(now, &input.points);
        input.points.push_back(MouseReading(client, now.time));
        g_lastMouse = now;
    }
    g_pad.events->input(input);
}

LRESULT CALLBACK PadProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that come while the window is made, or after it was closed, find no events.
    if (g_pad.events == nullptr || wnd != g_pad.window)
        return DefWindowProcW(wnd, msg, wParam, lParam);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (msg) {
        case WM_PAINT:
            Paint(wnd);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            if (InArea(x, y)) {
                SetCapture(wnd);
                MouseInput(PAD_INPUT_DOWN, x, y);
            }
            return 0;
        case WM_MOUSEMOVE:
            if ((wParam & MK_LBUTTON) != 0) MouseInput(PAD_INPUT_MOVE, x, y);
            return 0;
        case WM_LBUTTONUP:
            MouseInput(PAD_INPUT_UP, x, y);
            if (GetCapture() == wnd) ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED:
            MouseInput(PAD_INPUT_LEAVE, 0, 0);
            return 0;
        case WM_POINTERDOWN:
        case WM_POINTERUPDATE:
        case WM_POINTERUP:
        case WM_POINTERLEAVE:
        case WM_POINTERCAPTURECHANGED:
            if (OnPointer(wnd, msg, wParam, lParam)) return 0;
            break;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kOk:
                        g_pad.events->press(PAD_OK);
                        return 0;
                    case kClear:
                        g_pad.events->press(PAD_CLEAR);
                        return 0;
                    case kCancel:
                        g_pad.events->press(PAD_CANCEL);
                        return 0;
                    default:
                        break;
                }
            }
            break;
        case WM_CLOSE:
            g_pad.events->press(PAD_CLOSE);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

bool Register() {
    if (g_registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PadProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_CROSS));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kClass;
    g_registered = RegisterClassExW(&wc) != 0;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 != nullptr) {
        // Through a generic function type: the two signatures differ from FARPROC's.
        typedef void (*AnyFn)();
        g_getPointerType = reinterpret_cast<GetPointerTypeFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetPointerType")));
        g_getPointerInfo = reinterpret_cast<GetPointerInfoFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetPointerInfo")));
        g_getPointerPenInfo = reinterpret_cast<GetPointerPenInfoFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetPointerPenInfo")));
        g_getPointerInfoHistory = reinterpret_cast<GetPointerInfoHistoryFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetPointerInfoHistory")));
        g_getPointerPenInfoHistory = reinterpret_cast<GetPointerPenInfoHistoryFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetPointerPenInfoHistory")));
        g_getMouseMovePointsEx = reinterpret_cast<GetMouseMovePointsExFn>(
            reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetMouseMovePointsEx")));
    }
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) g_countsPerSecond = frequency.QuadPart;
    // WIC wants COM on the thread that decodes; the companion has only this one.
    if (!g_comReady) g_comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    return g_registered;
}

void AddButton(HWND parent, const wchar_t* label, int index, int id) {
    HWND button = CreateWindowExW(
        0, L"BUTTON", label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
        g_pad.layout.ButtonLeft(index), g_pad.layout.ButtonsTop(), PadLayout::kButtonWidth,
        PadLayout::kButtonHeight, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
}

bool Available() { return true; }

void SetLogo(const VlqxString& logoPath) {
    if (g_pad.window == nullptr) return;
    g_pad.logo = DecodeLogo(logoPath);
    const RECT box{PadLayout::kMargin, PadLayout::kMargin,
                   PadLayout::kMargin + PadLayout::kLogoWidth,
                   PadLayout::kMargin + PadLayout::kLogoHeight};
    InvalidateRect(g_pad.window, &box, FALSE);
}

bool Open(const PadWindowSpec& request, const PadWindowEvents* events) {
    if (g_pad.window != nullptr || !Register()) return false;
    g_pad = Pad{};
    g_pad.layout = request.layout;
    g_pad.ink = request.inkColor;
    g_pad.prompt.assign(request.prompt.begin(), request.prompt.end());
    g_pad.logo = DecodeLogo(request.logoPath);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    RECT frame{0, 0, g_pad.layout.ClientWidth(), g_pad.layout.ClientHeight()};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_APPWINDOW);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kClass, kTitle, style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    g_pad.window = window;
    AddButton(window, L"OK", 0, kOk);
    AddButton(window, L"Clear", 1, kClear);
    AddButton(window, L"Cancel", 2, kCancel);
    g_pad.events = events;
    // The library starts the companion hidden, and a first ShowWindow may take that over.
    ShowWindow(window, SW_SHOWNORMAL);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    UpdateWindow(window);
    return true;
}

void InvalidateArea() {
    if (g_pad.window == nullptr) return;
    const RECT area = AreaRect();
    InvalidateRect(g_pad.window, &area, FALSE);
}

void Close() {
    if (g_pad.window == nullptr) return;
    HWND window = g_pad.window;
    g_pad.window = nullptr;
    g_pad.events = nullptr;
    DestroyWindow(window);
}

// The companion's loop dispatches this thread's messages, the window's among them.
void Pump() {}

const PadWindowOps kOps = {Available, Open, InvalidateArea, SetLogo, Close, Pump, kPlatInfinite};

}  // namespace

// Linked in: the window's DLLs are the companion's imports on Windows.
const PadWindowOps* LoadPadWindow() { return &kOps; }

}  // namespace companion
