// loader_host.cpp: a host program that loads the library by path, as a real host does, for tests.
//
//   loader_host cycle LIBRARY COUNT   load, wait for the window, unload; COUNT times
//   loader_host return LIBRARY        load, wait for the window, return 7 from main
//   loader_host exit LIBRARY          load, wait for the window, exit(9)
//   loader_host at-once LIBRARY       load and exit(11) at once, while the thread may be starting
//   loader_host control-at-once X     without the library: start a thread that makes a window as
//                                     the library's does, and exit(11) at once
//   loader_host exit-open LIBRARY     load, open a session (the companion below the current
//                                     directory), print "exiting at MS" (wall clock), exit(13)
//   loader_host hold-open LIBRARY     load, open a session as exit-open, print "open", then
//                                     wait to be killed
//   loader_host unload-in-callback LIBRARY
//                                     load, open a session whose result handler blocks for 60 s,
//                                     sign; once the handler runs, unload, print "unloaded in MS",
//                                     and exit(15) before the handler returns
//   loader_host quit-cycle LIBRARY N  (Windows) load, post a WM_QUIT of its own to the library's
//                                     window, which must stay, unload; N times, each load must
//                                     get its window
// Exit code 0 (cycle) or the one above on success; 2 to 5 name the step that failed (stderr).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "support/library.h"
#include "vlqx7310.h"

namespace {

typedef bool (*ReadyFn)();
typedef ResultCode(VLQX7310_CALL* OpenFn)(std::int32_t, const VlqxChar*, VlqxResultHandler, void*);
typedef ResultCode(VLQX7310_CALL* SignFn)(const SignParamBlock*);
// VLQX7310_Initial with a null callback: only the integer arguments and a null pointer pass.
typedef std::int32_t (*InitialFn)(std::int32_t, std::int32_t, std::int32_t, const void*, void*);

using support::Library;

ReadyFn FindReady(Library lib) { return support::LibraryFunction<ReadyFn>(lib, "VLQX7310_Ready"); }
InitialFn FindInitial(Library lib) {
    return support::LibraryFunction<InitialFn>(lib, "VLQX7310_Initial");
}

int Fail(int code, const char* step, int round) {
    std::fprintf(stderr, "loader_host: %s (round %d)\n", step, round);
    std::fflush(stderr);
    return code;
}

// The window comes up on the library's own thread, shortly after the load.
bool WaitReady(ReadyFn ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Loads the library and waits for its window; 0 or the failing step's code.
int LoadReady(const char* path, int round, Library* lib) {
    *lib = support::LoadLibraryFile(path);
    if (*lib == nullptr) return Fail(2, "load failed", round);
    const ReadyFn ready = FindReady(*lib);
    if (ready == nullptr) return Fail(3, "VLQX7310_Ready not exported", round);
    if (!WaitReady(ready)) return Fail(4, "window not ready within 30 s", round);
    return 0;
}

#if defined(_WIN32)
// The library's window in this process: other hosts in the same Wine prefix have theirs too.
HWND OwnLibraryWindow() {
    HWND wnd = nullptr;
    while ((wnd = FindWindowExW(HWND_MESSAGE, wnd, L"Velsig PDF DLL Window Class", nullptr))) {
        DWORD pid = 0;
        GetWindowThreadProcessId(wnd, &pid);
        if (pid == GetCurrentProcessId()) return wnd;
    }
    return nullptr;
}

// A WM_QUIT from outside the library is refused: its loop goes on and its window stays.
int QuitCycle(const char* path, int count) {
    for (int round = 1; round <= count; ++round) {
        Library lib = nullptr;
        if (const int failed = LoadReady(path, round, &lib)) return failed;
        const HWND wnd = OwnLibraryWindow();
        if (wnd == nullptr || !PostMessageW(wnd, WM_QUIT, 0, 0))
            return Fail(6, "no window to quit", round);
        const ReadyFn ready = FindReady(lib);
        Sleep(200);
        if (!ready()) return Fail(6, "window gone after a WM_QUIT from elsewhere", round);
        if (!support::UnloadLibrary(lib)) return Fail(5, "unload failed", round);
        std::printf("round %d done\n", round);
        std::fflush(stdout);
    }
    return 0;
}
#endif

int Cycle(const char* path, int count) {
    for (int round = 1; round <= count; ++round) {
        Library lib = nullptr;
        if (const int failed = LoadReady(path, round, &lib)) return failed;
        if (!support::UnloadLibrary(lib)) return Fail(5, "unload failed", round);
        // An unload that leaves the library mapped would make the next round prove nothing.
        if (support::LibraryStillMapped(path))
            return Fail(5, "library still mapped after unload", round);
        std::printf("round %d done\n", round);
        std::fflush(stdout);
    }
    return 0;
}

std::atomic<int> g_inHandler{0};

// A handler that does not return while the host unloads the library.
void VLQX7310_CALL BlockingHandler(void*, std::int32_t, const VlqxGuid*, const VlqxChar* const*,
                                   std::uint32_t, const VlqxChar* const*, std::uint32_t) {
    g_inHandler.store(1);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

int UnloadInCallback(Library lib) {
    const OpenFn open = support::LibraryFunction<OpenFn>(lib, "VLQX7310_Open");
    const SignFn sign = support::LibraryFunction<SignFn>(lib, "VLQX7310_Sign");
    if (open == nullptr || sign == nullptr)
        return Fail(3, "VLQX7310_Open or _Sign not exported", 1);
    if (open(2, nullptr, BlockingHandler, nullptr) != 0) return Fail(6, "no session", 1);
    SignParamBlock params{};
    params.outputFolder[0] = '.';
    params.width = 400;
    params.height = 200;
    params.inkWidth = 2;
    if (sign(&params) != 0) return Fail(6, "signing refused", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_inHandler.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return Fail(6, "no result in 30 s", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    if (!support::UnloadLibrary(lib)) return Fail(5, "unload failed", 1);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    std::printf("unloaded in %lld\n", ms);
    std::fflush(stdout);
    std::fflush(stderr);
    // The handler's thread would return into a library that is gone.
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 15);
#endif
    std::_Exit(15);
}

// The control's thread: a message-only window, as the library's thread makes one.
void MakeWindow() {
#if defined(_WIN32)
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"loader host control";
    RegisterClassW(&cls);
    CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                    cls.hInstance, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail(1, "usage: loader_host cycle|return|exit|at-once LIBRARY [COUNT]", 0);
    const std::string mode = argv[1];
    const char* path = argv[2];
    if (mode == "cycle") return Cycle(path, argc > 3 ? std::atoi(argv[3]) : 1);
#if defined(_WIN32)
    if (mode == "quit-cycle") return QuitCycle(path, argc > 3 ? std::atoi(argv[3]) : 1);
#endif
    if (mode == "control-at-once") {
        std::thread(MakeWindow).detach();
        std::exit(11);
    }
    if (mode == "at-once") {
        if (support::LoadLibraryFile(path) == nullptr) return Fail(2, "load failed", 1);
        std::exit(11);
    }
    Library lib = nullptr;
    if (const int failed = LoadReady(path, 1, &lib)) return failed;
    if (mode == "exit") std::exit(9);
    if (mode == "unload-in-callback") return UnloadInCallback(lib);
    if (mode == "exit-open" || mode == "hold-open") {
        const InitialFn initial = FindInitial(lib);
        if (initial == nullptr || initial(0, 0, 2, nullptr, nullptr) != 0)
            return Fail(6, "no session", 1);
        if (mode == "hold-open") {
            std::printf("open\n");
            std::fflush(stdout);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        std::printf("exiting at %lld\n", now);
        std::fflush(stdout);
        std::exit(13);
    }
    if (mode == "return") return 7;
    return Fail(1, "unknown mode", 0);
}
