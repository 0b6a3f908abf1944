// platform.h: the operating-system operations the library's logic needs, as one table per
// concern (threads and time, windows and messages, processes, text and diagnostics). win32/
// implements them with the Windows calls of the same names; posix/ gives the same observable
// results over local sockets and /proc. Each backend fills every table by entry name. Tests may
// replace single entries to reach failures that a real machine rarely gives.
// What only the companion and the tests call is in companion_ops.h.
#pragma once

#include <cstdint>

#include "vlqx7310.h"

/// A window; on POSIX an endpoint of the message channel. Null is no window.
typedef void* PlatWnd;
/// A thread started by StartThread. Null is no thread.
typedef void* PlatThread;
typedef std::uintptr_t PlatWParam;
typedef std::intptr_t PlatLParam;
typedef std::intptr_t PlatResult;
typedef PlatResult (*PlatWndProc)(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam,
                                  PlatLParam lParam);
typedef unsigned (*PlatThreadProc)(void* arg);

constexpr std::uint32_t PLAT_WM_NULL = 0;
constexpr std::uint32_t PLAT_WM_DESTROY = 2;
constexpr std::uint32_t PLAT_WM_ACTIVATE = 6;
constexpr std::uint32_t PLAT_WM_CLOSE = 16;
constexpr std::uint32_t PLAT_WM_QUIT = 18;
constexpr std::uint32_t PLAT_WM_COPYDATA = 0x4A;

/// A wait without a time limit.
constexpr std::uint32_t kPlatInfinite = 0xFFFFFFFFu;

/// The copy-data record, laid out as the Windows COPYDATASTRUCT. lParam of WM_COPYDATA points
/// to one; the payload is valid only while the message is being handled.
struct PlatCopyData {
    std::uintptr_t dwData;
    std::uint32_t cbData;
    void* lpData;
};

/// One message taken by PeekMessage, with what DispatchMessage needs to hand it on.
struct PlatMsg {
    PlatWnd hwnd;
    std::uint32_t message;
    PlatWParam wParam;
    PlatLParam lParam;
    std::uint32_t time;
    std::int32_t ptX;
    std::int32_t ptY;
};

/// One entry of a process walk.
struct PlatProcessEntry {
    std::uint32_t pid;
    VlqxChar exeFile[260];  ///< the image file name without folder, NUL-terminated
};

/// Threads, time and the process's wake-up.
struct PlatformThreads {
    /// Starts proc(arg) on a new thread; its handle, or null when no thread can be made.
    PlatThread (*StartThread)(PlatThreadProc proc, void* arg);
    /// True once the thread has returned from its procedure or no longer runs at all.
    bool (*ThreadEnded)(PlatThread thread);
    /// Returns when the thread will run none of the library's code any more. It must not
    /// deadlock on the loader's lock: a thread that has not begun to run is kept from running.
    void (*RetireThread)(PlatThread thread);
    /// Releases the handle; the thread is neither ended nor waited for.
    void (*CloseThread)(PlatThread thread);
    /// True when the calling thread is the one StartThread gave this handle for; false for null.
    bool (*IsCallingThread)(PlatThread thread);
    /// Makes the thread's current or next WaitMessage return false. No effect once it has ended.
    void (*WakeThread)(PlatThread thread);
    /// Suspends the calling thread for at least the given time.
    void (*Sleep)(std::uint32_t milliseconds);
    /// Milliseconds of a clock that only moves forward; only differences mean anything.
    std::uint64_t (*TickMs)();
    /// Sets the process's one wake-up, as an auto-reset event: the current or next WaitWake
    /// returns at once. Setting it again before a wait has taken it counts once.
    void (*Wake)();
    /// Returns when the wake-up is set (and clears it) or after the given time. A wake-up may be
    /// stale or meant for another waiter: the caller re-tests its condition either way.
    void (*WaitWake)(std::uint32_t milliseconds);
};

/// Windows and messages.
struct PlatformWindows {
    /// Registers a window class of the host executable; false when it cannot (name taken).
    bool (*RegisterWindowClass)(const VlqxChar* className, PlatWndProc proc);
    /// Forgets the class so that it may be registered again; a class with windows left, or one
    /// not registered, stays as it is.
    void (*UnregisterWindowClass)(const VlqxChar* className);
    /// Creates a message-only window of the class, owned by the calling thread; null on failure.
    PlatWnd (*CreateMessageWindow)(const VlqxChar* className, const VlqxChar* title);
    /// Shows the window in its default state; no effect on a message-only window's use.
    void (*ShowWindow)(PlatWnd wnd);
    /// Destroys the window; WM_DESTROY has been handled when it returns. Owner thread only.
    bool (*DestroyWindow)(PlatWnd wnd);
    /// True while the window exists (in any process).
    bool (*IsWindow)(PlatWnd wnd);
    /// The identifier every process gets for this name (0xC000 to 0xFFFF); 0 on failure.
    std::uint32_t (*RegisterMessage)(const VlqxChar* name);
    /// Takes at most one message of the calling thread, waiting up to timeoutMs (kPlatInfinite:
    /// no limit) for one; messages that others send to the thread's windows are handed to their
    /// procedure meanwhile. False, with no message taken, when the time has passed or WakeThread
    /// woke the thread.
    bool (*WaitMessage)(PlatMsg* msg, std::uint32_t timeoutMs);
    /// Hands a taken message to its window's procedure (after translation).
    void (*Dispatch)(const PlatMsg* msg);
    /// The system's default handling of a message: WM_CLOSE destroys the window (DestroyWindow,
    /// so WM_DESTROY reaches its procedure); on POSIX every other message gives 0 and does nothing.
    PlatResult (*DefaultProc)(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
    /// Queues WM_QUIT for the calling thread.
    void (*PostQuit)(int exitCode);
    /// Queues a message for the window and returns at once; false when it cannot.
    bool (*Post)(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
    /// Returns the procedure's result once the window's thread has handled the message; for
    /// WM_COPYDATA lParam points to a PlatCopyData whose payload travels with it. Fails at once
    /// (result 0) when the window is gone.
    PlatResult (*Send)(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
    /// As Send, but bounded: gives up after timeoutMs, also for a window whose thread does not
    /// take messages (given up earlier, the message could still be handled afterwards). True with
    /// the procedure's result in *result when the message was handled; false (and *result 0) at
    /// once when the window is gone or the message cannot be handed over, or once the time passed.
    bool (*SendTimeout)(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                        std::uint32_t timeoutMs, PlatResult* result);
    /// The id of the process that owns the window; 0 when the window is gone or its owner
    /// cannot be told.
    std::uint32_t (*WindowProcessId)(PlatWnd wnd);
    /// The id of the process that sent or posted the message being handled on the calling
    /// thread; 0 when it cannot be told (always on Windows, which does not say).
    std::uint32_t (*MessageSenderProcessId)();
    /// True where MessageSenderProcessId tells senders, so that 0 means a sender whose process
    /// cannot be told (outside the caller's PID namespace, say); false where it never does.
    bool (*TellsMessageSender)();
};

/// Processes and the library's own file.
struct PlatformProcesses {
    /// A snapshot of the caller's own processes, or null when none can be taken: on POSIX those
    /// of its real user id, on Windows those of its user in its session. A process whose user
    /// or session cannot be read is left out.
    void* (*ProcessSnapshot)();
    /// Reads the first (first = true) or next entry; false when there is none.
    bool (*ProcessNext)(void* snapshot, bool first, PlatProcessEntry* entry);
    /// Releases a snapshot that ProcessSnapshot gave.
    void (*CloseSnapshot)(void* snapshot);
    /// True when the process may be opened with full access; the handle is closed at once.
    bool (*OpenProcessFullAccess)(std::uint32_t pid);
    /// The image file name of a running process, without folder and NUL-terminated in 260
    /// units, as a snapshot's entry names it; false when it is gone or its name cannot be read.
    bool (*ProcessImageName)(std::uint32_t pid, VlqxChar* name);
    /// The full path of a running process's image file, NUL-terminated; false when it is gone,
    /// its path cannot be read or does not fit in capacity units.
    bool (*ProcessImagePath)(std::uint32_t pid, VlqxChar* path, std::uint32_t capacity);
    /// The full path of the file that holds the library's code (the DLL or shared library; a
    /// program linked with it statically: the program), NUL-terminated; false when it cannot
    /// be told or does not fit in capacity units. Found at load, so a later change of the
    /// current directory does not move it.
    bool (*LibraryFile)(VlqxChar* path, std::uint32_t capacity);
    /// Runs reset in the child of every later fork() of the process, before fork returns there
    /// (the last call's reset); it may only store values: no lock, no allocation. Where the
    /// system has no fork, nothing happens.
    void (*OnForkChild)(void (*reset)());
    /// Starts file (relative to the current directory) hidden with the parameters as its
    /// command line, verb "open"; a value above 32 on success, else the shell's error value.
    /// On success *started (when started is not null) is the process it started, for the three
    /// entries below: it names that process only, also once its id is another's; null when the
    /// system does not tell which process it started.
    std::intptr_t (*ShellStartHidden)(const VlqxChar* file, const VlqxChar* parameters,
                                      void** started);
    /// True once the started process has ended; never waits.
    bool (*StartedProcessEnded)(void* started);
    /// Ends the started process at once, as a kill does; no effect once it has ended. Returns
    /// before the end may be seen.
    void (*EndStartedProcess)(void* started);
    /// Releases what ShellStartHidden gave; the process runs on. Null is ignored.
    void (*CloseStartedProcess)(void* started);
};

/// Diagnostics and text.
struct PlatformText {
    /// Shows text in a modal box with an empty caption and one OK button.
    void (*ShowMessageBox)(const VlqxChar* text);
    /// Hands the text to the debugger's output (OutputDebugString); never fails, never waits.
    void (*DebugOutput)(const VlqxChar* text);
    /// Widens bytes in the thread's ANSI code page (MultiByteToWideChar, CP_THREAD_ACP): input
    /// of inBytes bytes (-1: up to and with its NUL); out of outChars units (0: size query).
    /// Returns the units written or needed, or 0 with *lastError set.
    int (*WidenAnsi)(const char* in, int inBytes, VlqxChar* out, int outChars,
                     std::uint32_t* lastError);
    /// The GUID whose registry form ("{8-4-4-4-12}") the text is; the all-zero GUID otherwise.
    VlqxGuid (*GuidFromString)(const VlqxChar* braced);
};

/// The operations in use. Each starts as the platform's own; tests may replace entries.
extern PlatformThreads g_platThreads;
extern PlatformWindows g_platWindows;
extern PlatformProcesses g_platProcesses;
extern PlatformText g_platText;
/// The platform's own operations, to restore entries that a test replaced.
extern const PlatformThreads g_platThreadsDefault;
extern const PlatformWindows g_platWindowsDefault;
extern const PlatformProcesses g_platProcessesDefault;
extern const PlatformText g_platTextDefault;

/// Puts every entry of every table back to the platform's own: the library's four and the
/// companion's (companion_ops.h).
void RestorePlatformDefaults();

/// A window's handle as a command line carries it: its signed 32-bit value, as HandleToLong
/// gives it. A window handle has 32 significant bits on 64-bit Windows as well, so
/// WindowFromLong, sign-extending as LongToHandle does, gives the same handle back.
inline std::int32_t WindowToLong(PlatWnd wnd) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd)));
}
inline PlatWnd WindowFromLong(std::int32_t value) {
    return reinterpret_cast<PlatWnd>(static_cast<std::intptr_t>(value));
}
