// onscreen_pad_win32_input.cpp: the Win32 pad's pen, touch and mouse as the model's input
// events, with the readings Windows merged into each message (pointer and mouse history).
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "mouse_history.h"
#include "onscreen_pad_win32.h"

namespace companion {

namespace {

typedef BOOL(WINAPI* GetPointerTypeFn)(UINT32, POINTER_INPUT_TYPE*);
typedef BOOL(WINAPI* GetPointerInfoFn)(UINT32, POINTER_INFO*);
typedef BOOL(WINAPI* GetPointerPenInfoFn)(UINT32, POINTER_PEN_INFO*);
typedef BOOL(WINAPI* GetPointerInfoHistoryFn)(UINT32, UINT32*, POINTER_INFO*);
typedef BOOL(WINAPI* GetPointerPenInfoHistoryFn)(UINT32, UINT32*, POINTER_PEN_INFO*);
typedef int(WINAPI* GetMouseMovePointsExFn)(UINT, MOUSEMOVEPOINT*, MOUSEMOVEPOINT*, int, DWORD);

// Looked up at run time: Windows 7 and Wine 8 lack some of them.
GetPointerTypeFn g_getPointerType = nullptr;
GetPointerInfoFn g_getPointerInfo = nullptr;
GetPointerPenInfoFn g_getPointerPenInfo = nullptr;
GetPointerInfoHistoryFn g_getPointerInfoHistory = nullptr;
GetPointerPenInfoHistoryFn g_getPointerPenInfoHistory = nullptr;
GetMouseMovePointsExFn g_getMouseMovePointsEx = nullptr;
// The mouse's last reading taken, on the screen: where its history of the next message starts.
MouseSample g_lastMouse{};
LONGLONG g_countsPerSecond = 0;

// The model takes the area in the layout's pixels.
double AreaX(int clientX) { return (clientX - AreaRect().left) / PxScale(); }
double AreaY(int clientY) { return (clientY - AreaRect().top) / PxScale(); }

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
bool PointerMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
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
            if (!InArea(static_cast<int>(std::lround(at.x * PxScale())) + AreaRect().left,
                        static_cast<int>(std::lround(at.y * PxScale())) + AreaRect().top))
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

// The mouse's reading on the screen as the client area's, its time in the message clock's ms.
PadPoint MouseReading(const MouseSample& screen) {
    // Display points are 16-bit: left of or above the main screen they wrap.
    POINT at{screen.x > 32767 ? screen.x - 65536 : screen.x,
             screen.y > 32767 ? screen.y - 65536 : screen.y};
    ScreenToClient(g_pad.window, &at);
    PadPoint p;
    p.x = AreaX(at.x);
    p.y = AreaY(at.y);
    p.deviceTimeUs = screen.timeMs * 1000;
    p.has = PEN_DEVICE_TIME;
    return p;
}

// The message's reading, after those Windows merged into it since the last one taken where it
// keeps them (the last 64, most recent first, the message's own among them). Neither Wine's
// history nor its raw input holds more than its messages: its X11 driver merges motion first.
std::vector<MouseSample> MouseSamples(const MouseMove& now) {
    MouseMove history[64];
    history[0] = now;
    int n = 0;
    if (g_getMouseMovePointsEx != nullptr) {
        // By its place alone: the message's time need not be the one the history recorded.
        MOUSEMOVEPOINT in{};
        in.x = now.x;
        in.y = now.y;
        MOUSEMOVEPOINT out[64];
        n = g_getMouseMovePointsEx(sizeof in, &in, out, 64, GMMP_USE_DISPLAY_POINTS);
        for (int i = 1; i < n; ++i) history[i] = MouseMove{out[i].x, out[i].y, out[i].time};
    }
    return MovesSince(g_lastMouse, history, n > 1 ? n : 1);  // -1 where no history is kept
}

// The mouse has no pressure; its history comes where the system keeps one.
void Mouse(PadInputKind kind, int x, int y) {
    PadInput input;
    input.kind = kind;
    input.tool = TOOL_MOUSE;
    if (kind != PAD_INPUT_LEAVE) {
        POINT screen{x, y};
        ClientToScreen(g_pad.window, &screen);
        const MouseMove now{screen.x & 0xFFFF, screen.y & 0xFFFF,
                            static_cast<DWORD>(GetMessageTime())};
        std::vector<MouseSample> samples;
        // A press starts the clock afresh: the model times a stroke from its first reading.
        if (kind == PAD_INPUT_DOWN)
            samples.push_back(MouseSample{now.x, now.y, now.timeMs});
        else
            samples = MouseSamples(now);
        for (const MouseSample& s : samples) input.points.push_back(MouseReading(s));
        if (!samples.empty()) g_lastMouse = samples.back();
    }
    g_pad.events->input(input);
}

}  // namespace

void LoadInputFunctions() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 != nullptr) {
        // Through a generic function type: the signatures differ from FARPROC's.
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
}

bool OnPointer(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PointerMessage(wnd, msg, wParam, lParam);
}

void MouseInput(PadInputKind kind, int x, int y) { Mouse(kind, x, y); }

}  // namespace companion
