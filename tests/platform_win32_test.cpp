// platform_win32_test.cpp: what only the Windows backend shows, under Wine: the owner and image
// name of another process's window, started with the Windows calls, and an ended process whose
// handle is still held (the rest of the contract: platform_contract_test.cpp).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

const wchar_t kChildClass[] = L"VLQX platform test child";
const wchar_t kChildVariable[] = L"VLQX_PLATFORM_CHILD";

// The child: this program started with VLQX_PLATFORM_CHILD=<exit code>,<title> shows a message
// window of that title until the window is closed, then ends with that code. Decided before
// the tests' main runs.
LRESULT CALLBACK ChildProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

bool RunChildIfAsked() {
    wchar_t childArgs[256];
    const DWORD n = GetEnvironmentVariableW(kChildVariable, childArgs, 256);
    if (n == 0 || n >= 256) return false;
    wchar_t* title = nullptr;
    const DWORD code = wcstoul(childArgs, &title, 10);
    if (*title == L',') ++title;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ChildProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kChildClass;
    RegisterClassW(&wc);
    CreateWindowExW(0, kChildClass, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    ExitProcess(code);
    return true;
}
[[maybe_unused]] const bool g_isChild = RunChildIfAsked();

// ---------------------------------------------------------------------------------------------
// WindowProcessId, ProcessImageName and WatchProcess: a child with a window that ends.

std::wstring OwnProgramName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(text.find_last_of(L"\\/") + 1);
}

struct Child {
    PROCESS_INFORMATION pi{};
    HWND wnd = nullptr;
};

bool StartChild(DWORD exitCode, Child* child) {
    const std::wstring title =
        L"child of " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(exitCode);
    const std::wstring childArgs = std::to_wstring(exitCode) + L"," + title;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    SetEnvironmentVariableW(kChildVariable, childArgs.c_str());
    const BOOL started = CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &si, &child->pi);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started) return false;
    for (int i = 0; i < 2000 && child->wnd == nullptr; ++i) {
        child->wnd = FindWindowExW(HWND_MESSAGE, nullptr, kChildClass, title.c_str());
        if (child->wnd == nullptr) Sleep(10);
    }
    return child->wnd != nullptr;
}

// The ended child is still open here (its handle is held), so its name can still be read and
// its id is not reused: only its having ended may decide. 259 is STILL_ACTIVE's value.
class ChildProcessTest : public testing::TestWithParam<DWORD> {};

TEST_P(ChildProcessTest, OwnerAndNameWhileRunningNeitherOnceEnded) {
    Child child;
    ASSERT_TRUE(StartChild(GetParam(), &child));
    const std::uint32_t pid = child.pi.dwProcessId;
    EXPECT_EQ(g_platWindows.WindowProcessId(child.wnd), pid);
    VlqxChar name[260] = {};
    EXPECT_TRUE(g_platProcesses.ProcessImageName(pid, name));
    EXPECT_EQ(std::wstring(name), OwnProgramName());
    EXPECT_EQ(std::wstring(name), SnapshotName(pid));
    void* watch = g_platCompanion.WatchProcess(pid);
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(g_platCompanion.WatchedProcessEnded(watch));

    // The wait ends when the child does; this thread's own messages do not end it.
    PostMessageW(child.wnd, WM_CLOSE, 0, 0);
    PlatMsg msg{};
    const ULONGLONG start = GetTickCount64();
    while (g_platCompanion.WaitMessageOrProcessEnd(&msg, 20000, watch))
        g_platWindows.Dispatch(&msg);
    EXPECT_LT(GetTickCount64() - start, 15000u) << "the wait ran to its limit";
    ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_platCompanion.WatchedProcessEnded(watch));
    g_platCompanion.CloseProcessWatch(watch);
    DWORD code = 0;
    GetExitCodeProcess(child.pi.hProcess, &code);
    EXPECT_EQ(code, GetParam());
    EXPECT_EQ(g_platWindows.WindowProcessId(child.wnd), 0u);
    EXPECT_FALSE(g_platProcesses.ProcessImageName(pid, name));
    CloseHandle(child.pi.hThread);
    CloseHandle(child.pi.hProcess);
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, ChildProcessTest, testing::Values(0u, 259u));

}  // namespace
