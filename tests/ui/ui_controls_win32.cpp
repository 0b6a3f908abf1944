// ui_controls_win32.cpp: the on-screen pad tests' view of a Win32 window from another process,
// as a screen reader gets it: the child controls and which one has the keyboard focus.
//
//   ui_controls list TITLE    one line a child control: CLASS|TEXT|enabled or disabled
//   ui_controls focus TITLE   CLASS|TEXT of the control with the keyboard focus
// Texts are UTF-8. Exit code 0, or 1 and a line on standard error when there is no such window.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.pop_back();
    return out;
}

// WM_GETTEXT crosses processes; GetWindowText does not for another process's controls.
std::string Describe(HWND control) {
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    wchar_t text[512] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &got);
    return Utf8(cls) + "|" + Utf8(text);
}

BOOL CALLBACK Print(HWND child, LPARAM) {
    std::printf("%s|%s\n", Describe(child).c_str(),
                IsWindowEnabled(child) ? "enabled" : "disabled");
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui_controls list|focus TITLE\n");
        return 2;
    }
    const std::string title = argv[2];
    HWND window = FindWindowW(nullptr, std::wstring(title.begin(), title.end()).c_str());
    if (window == nullptr) {
        std::fprintf(stderr, "ui_controls: no window %s\n", argv[2]);
        return 1;
    }
    if (std::string(argv[1]) == "list") {
        EnumChildWindows(window, Print, 0);
        return 0;
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ||
        info.hwndFocus == nullptr) {
        std::printf("none|\n");
        return 0;
    }
    std::printf("%s\n", info.hwndFocus == window ? "window|" : Describe(info.hwndFocus).c_str());
    return 0;
}
