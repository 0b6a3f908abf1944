// input_routes_probe.cpp: counts what each Win32 input route delivers for one mouse drag, so
// the routes can be compared on the same motion. Prints one line at the button's release,
// "moves=N history=N raw=N rawPositions=N rawAbsolute=yes|no pointerHistory=yes|no", and exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool g_down = false;
int g_moves = 0;
int g_history = 0;
int g_raw = 0;
int g_rawPositions = 0;
bool g_rawAbsolute = false;
MOUSEMOVEPOINT g_last{};
bool g_pointerHistory = false;
// Time spent on each move, as a pad drawing its ink spends it: the queue merges meanwhile.
DWORD g_busyMs = 0;

typedef int(WINAPI* GetMouseMovePointsExFn)(UINT, MOUSEMOVEPOINT*, MOUSEMOVEPOINT*, int, DWORD);
GetMouseMovePointsExFn g_points = nullptr;

// Readings in the history newer than the last one taken, the message's own among them.
int NewHistory(const MOUSEMOVEPOINT& now) {
    if (g_points == nullptr) return 1;
    MOUSEMOVEPOINT in{};
    in.x = now.x;
    in.y = now.y;
    MOUSEMOVEPOINT out[64];
    const int n = g_points(sizeof in, &in, out, 64, GMMP_USE_DISPLAY_POINTS);
    if (n <= 1) return 1;
    int older = 1;
    while (
        older < n &&
        !(out[older].x == g_last.x && out[older].y == g_last.y && out[older].time == g_last.time) &&
        out[older].time >= g_last.time)
        ++older;
    return older;
}

LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_LBUTTONDOWN: {
            // Where the history of the first move starts.
            POINT screen{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(wnd, &screen);
            g_last.x = screen.x & 0xFFFF;
            g_last.y = screen.y & 0xFFFF;
            g_last.time = static_cast<DWORD>(GetMessageTime());
            g_down = true;
            SetCapture(wnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (g_down) {
                POINT screen{static_cast<short>(LOWORD(lParam)),
                             static_cast<short>(HIWORD(lParam))};
                ClientToScreen(wnd, &screen);
                MOUSEMOVEPOINT now{};
                now.x = screen.x & 0xFFFF;
                now.y = screen.y & 0xFFFF;
                now.time = static_cast<DWORD>(GetMessageTime());
                ++g_moves;
                g_history += NewHistory(now);
                g_last = now;
                if (g_busyMs > 0) Sleep(g_busyMs);
            }
            return 0;
        case WM_INPUT: {
            RAWINPUT raw;
            UINT size = sizeof raw;
            if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, &raw, &size,
                                sizeof(RAWINPUTHEADER)) != static_cast<UINT>(-1) &&
                raw.header.dwType == RIM_TYPEMOUSE && g_down) {
                ++g_raw;
                if (raw.data.mouse.lLastX != 0 || raw.data.mouse.lLastY != 0) ++g_rawPositions;
                if ((raw.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE) != 0) g_rawAbsolute = true;
            }
            return DefWindowProcW(wnd, msg, wParam, lParam);
        }
        case WM_LBUTTONUP:
            if (g_down) {
                ReleaseCapture();
                std::printf(
                    "moves=%d history=%d raw=%d rawPositions=%d rawAbsolute=%s pointerHistory=%s\n",
                    g_moves, g_history, g_raw, g_rawPositions, g_rawAbsolute ? "yes" : "no",
                    g_pointerHistory ? "yes" : "no");
                std::fflush(stdout);
                PostQuitMessage(0);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_busyMs = static_cast<DWORD>(std::atoi(argv[1]));
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    typedef void (*AnyFn)();
    g_points = reinterpret_cast<GetMouseMovePointsExFn>(
        reinterpret_cast<AnyFn>(GetProcAddress(user32, "GetMouseMovePointsEx")));
    g_pointerHistory = GetProcAddress(user32, "GetPointerInfoHistory") != nullptr ||
                       GetProcAddress(user32, "GetPointerPenInfoHistory") != nullptr;
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = L"RouteProbe";
    RegisterClassW(&wc);
    HWND wnd = CreateWindowW(L"RouteProbe", L"input route probe", WS_POPUP | WS_VISIBLE, 0, 0, 440,
                             240, nullptr, nullptr, wc.hInstance, nullptr);
    RAWINPUTDEVICE mouse{};
    mouse.usUsagePage = 0x01;
    mouse.usUsage = 0x02;
    mouse.hwndTarget = wnd;
    if (!RegisterRawInputDevices(&mouse, 1, sizeof mouse)) std::printf("no raw input\n");
    SetTimer(wnd, 1, 60000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER) break;
        DispatchMessageW(&m);
    }
    return 0;
}
