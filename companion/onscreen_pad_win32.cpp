// onscreen_pad_win32.cpp: the on-screen pad's window in Win32 on the companion's own thread. It
// shows what it is given and reports the pen and the buttons.
#include "onscreen_pad_win32.h"
// Needs the types of windows.h.
#include <wincodec.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "text/utf.h"

namespace companion {

namespace {

const wchar_t kClass[] = L"Velsig Signing Pad Window Class";
// IDOK and IDCANCEL: what dialog navigation sends for Enter and Escape.
enum ButtonId { kOk = IDOK, kCancel = IDCANCEL, kUndo = 101, kClear = 102 };

bool g_registered = false;
bool g_comReady = false;

std::wstring Wide(const std::string& utf8) {
    const VlqxString text = Utf8ToUtf16Lenient(utf8);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

Win32Pad g_pad;

int Px(int logical) { return MulDiv(logical, static_cast<int>(g_pad.dpi), 96); }
double PxScale() { return g_pad.dpi / 96.0; }
int LeftOf(int x, int w) { return g_pad.mirrored ? g_pad.layout.ClientWidth() - x - w : x; }

RECT AreaRect() {
    const int top = g_pad.layout.AreaTop();
    // The ink is kept as drawn: only the area's place is mirrored, never its content.
    const int left = LeftOf(PadLayout::kMargin, g_pad.layout.areaWidth);
    RECT r{Px(left), Px(top), Px(left + g_pad.layout.areaWidth), Px(top + g_pad.layout.areaHeight)};
    return r;
}

bool InArea(int x, int y) {
    const RECT area = AreaRect();
    const POINT p{x, y};
    return PtInRect(&area, p) != 0;
}

namespace {

void PaintArea(HDC dc) { PaintInk(dc, AreaRect(), g_pad.events->segments(), PxScale(), g_pad.ink); }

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
    PaintArea(dc);
    EndPaint(wnd, &ps);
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
                    case kUndo:
                        g_pad.events->press(PAD_UNDO);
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
    LoadInputFunctions();
    // WIC wants COM on the thread that decodes; the companion has only this one.
    if (!g_comReady) g_comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    return g_registered;
}

HWND AddChild(const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
              int id) {
    // At the layout's place, in the window's pixels.
    HWND child = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                 Px(LeftOf(x, w)), Px(y), Px(w), Px(h), g_pad.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(g_pad.font), TRUE);
    return child;
}

HWND AddButton(const char* label, int index, int id, DWORD style) {
    return AddChild(L"BUTTON", Wide(PadWin32Label(label)), WS_TABSTOP | style,
                    g_pad.layout.ButtonLeft(index), g_pad.layout.ButtonsTop(),
                    PadLayout::kButtonWidth, PadLayout::kButtonHeight, id);
}

void ShowView() {
    const PadView view = g_pad.events->view();
    // A disabled control loses the focus without giving it on: keep it on the window.
    HWND focus = GetFocus();
    EnableWindow(g_pad.ok, view.okEnabled);
    EnableWindow(g_pad.undo, view.undoEnabled);
    EnableWindow(g_pad.clear, view.clearEnabled);
    if (focus != nullptr && !IsWindowEnabled(focus)) SetFocus(g_pad.window);
    SetWindowTextW(g_pad.status, Wide(g_pad.events->status()).c_str());
}

// An edit control breaks lines at CR LF only.
std::wstring DocumentLines(const std::string& utf8) {
    std::wstring out;
    for (wchar_t c : Wide(utf8)) {
        if (c == L'\r') continue;
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

void FitFrame(HWND window, DWORD style, DWORD exStyle) {
    RECT frame{0, 0, Px(g_pad.layout.ClientWidth()), Px(g_pad.layout.ClientHeight())};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Available() { return true; }

void SetLogo(const VlqxString& logoPath) {
    if (g_pad.window == nullptr) return;
    g_pad.logo = DecodeLogo(logoPath, g_comReady);
    const int left = LeftOf(PadLayout::kMargin, PadLayout::kLogoWidth);
    const RECT box{Px(left), Px(PadLayout::kMargin), Px(left + PadLayout::kLogoWidth),
                   Px(PadLayout::kMargin + PadLayout::kLogoHeight)};
    InvalidateRect(g_pad.window, &box, FALSE);
}

bool Open(const PadWindowSpec& request, const PadWindowEvents* events) {
    if (g_pad.window != nullptr || !Register()) return false;
    if (request.texts == nullptr) return false;
    const PadCatalogue& texts = *request.texts;
    g_pad = Win32Pad{};
    g_pad.layout = request.layout;
    g_pad.ink = request.inkColor;
    g_pad.logo = DecodeLogo(request.logoPath, g_comReady);
    g_pad.mirrored = texts.rightToLeft;
    const std::wstring prompt(request.prompt.begin(), request.prompt.end());

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // Tab and the mnemonics reach the buttons through dialog navigation (TakeMessage).
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
    HWND window = CreateWindowExW(exStyle, kClass, Wide(texts.texts[TEXT_TITLE]).c_str(), style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    g_pad.window = window;
    // The monitor it opens on gives the scale; a later move to another monitor keeps it.
    g_pad.dpi = WindowDpi(window);
    g_pad.font = MessageFont();
    if (g_pad.font == nullptr) g_pad.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    g_pad.layout.promptHeight = static_cast<int>(
        std::ceil(PromptHeight(prompt, Px(g_pad.layout.PromptWidth())) / PxScale()));
    FitFrame(window, style, exStyle);
    const PadLayout& layout = g_pad.layout;
    // A real control, so that a screen reader reads it; no prefix: '&' in it is shown.
    AddChild(L"STATIC", prompt, g_pad.mirrored ? SS_RIGHT | SS_NOPREFIX : SS_LEFT | SS_NOPREFIX,
             layout.PromptLeft(), PadLayout::kMargin, layout.PromptWidth(), layout.HeaderHeight(),
             -1);
    if (layout.withDocument)
        AddChild(L"EDIT", DocumentLines(request.documentText),
                 WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                     (g_pad.mirrored ? ES_RIGHT : ES_LEFT),
                 PadLayout::kMargin, layout.DocumentTop(),
                 layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kDocumentHeight, -1);
    g_pad.ok = AddButton(texts.texts[TEXT_OK], 0, kOk, BS_DEFPUSHBUTTON);
    g_pad.undo = AddButton(texts.texts[TEXT_UNDO], 1, kUndo, BS_PUSHBUTTON);
    g_pad.clear = AddButton(texts.texts[TEXT_CLEAR], 2, kClear, BS_PUSHBUTTON);
    AddButton(texts.texts[TEXT_CANCEL], 3, kCancel, BS_PUSHBUTTON);
    g_pad.status =
        AddChild(L"STATIC", L"", g_pad.mirrored ? SS_RIGHT | SS_NOPREFIX : SS_LEFT | SS_NOPREFIX,
                 PadLayout::kMargin, layout.StatusTop(),
                 layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kStatusHeight, -1);
    g_pad.events = events;
    ShowView();
    // The library starts the companion hidden, and a first ShowWindow may take that over.
    ShowWindow(window, SW_SHOWNORMAL);
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    UpdateWindow(window);
    return true;
}

void Redraw() {
    if (g_pad.window == nullptr) return;
    const RECT area = AreaRect();
    InvalidateRect(g_pad.window, &area, FALSE);
    ShowView();
}

void Close() {
    if (g_pad.window == nullptr) return;
    HWND window = g_pad.window;
    HFONT font = g_pad.font;
    g_pad = Win32Pad{};
    DestroyWindow(window);
    if (font != static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))) DeleteObject(font);
}

// The companion's loop dispatches this thread's messages, the window's among them.
void Pump() {}

// Keys before the window's own handling: Ctrl+Z anywhere, then dialog navigation (Tab, Enter,
// Escape, the mnemonics).
bool TakeMessage(const PlatMsg* msg) {
    if (g_pad.window == nullptr) return false;
    HWND target = reinterpret_cast<HWND>(msg->hwnd);
    if (target != g_pad.window && !IsChild(g_pad.window, target)) return false;
    if (msg->message == WM_KEYDOWN && msg->wParam == 'Z' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        g_pad.events->press(PAD_UNDO);
        return true;
    }
    MSG m{};
    m.hwnd = target;
    m.message = msg->message;
    m.wParam = static_cast<WPARAM>(msg->wParam);
    m.lParam = static_cast<LPARAM>(msg->lParam);
    m.time = msg->time;
    m.pt.x = msg->ptX;
    m.pt.y = msg->ptY;
    return IsDialogMessageW(g_pad.window, &m) != 0;
}

std::string SystemLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                         LOCALE_NAME_MAX_LENGTH, 0) <= 0)
        return std::string();
    return Utf16ToUtf8Lenient(reinterpret_cast<const VlqxChar*>(name));
}

const PadWindowOps kOps = {Available, Open,          Redraw,         SetLogo,    Close,
                           Pump,      kPlatInfinite, SystemLanguage, TakeMessage};

}  // namespace

// Linked in: the window's DLLs are the companion's imports on Windows.
const PadWindowOps* LoadPadWindow() { return &kOps; }

}  // namespace companion
