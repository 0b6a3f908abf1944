// launch.cpp: the presence probe, the start parameters and the launch with its two waits.
#include "launch/launch.h"

#include <string>
#include <vector>

#include "session/session_state.h"
#include "session/trace.h"
#include "text/utf.h"

bool IsCompanionProcess(std::uint32_t pid) {
    VlqxChar image[260] = {};
    return pid != 0 && g_platProcesses.ProcessImageName(pid, image) &&
           SameImageName(image, VLQX_COMPANION_IMAGE);
}

namespace {

void AppendDecimal(VlqxString& out, std::int32_t value) {
    for (char c : std::to_string(value)) out.push_back(static_cast<VlqxChar>(c));
}

void AppendAscii(VlqxString& out, const char* text) {
    for (; *text != 0; ++text) out.push_back(static_cast<VlqxChar>(*text));
}

// Quotes one argument so that the Windows command-line rules give it back unchanged:
// backslashes are doubled only where a double quote (or the closing quote) follows them.
void AppendQuoted(VlqxString& out, const VlqxChar* arg) {
    out.push_back('"');
    std::size_t backslashes = 0;
    for (; *arg != 0; ++arg) {
        if (*arg == '\\') {
            ++backslashes;
            continue;
        }
        if (*arg == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(*arg);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
}

// The companion behind its window, without walking every process. Its id is the window
// notice's sender where the platform told it (asking the window is a round trip to the
// companion on some systems); any live, openable process of the companion's name is what the
// walk would find, so either id gives the walk's answer.
bool KnownCompanionRuns(PlatWnd exe, std::uint32_t* found) {
    if (exe == nullptr) return false;
    std::uint32_t pid = CompanionProcessId();
    if (pid == 0) pid = g_platWindows.WindowProcessId(exe);
    *found = pid;
    return IsCompanionProcess(pid) && g_platProcesses.OpenProcessFullAccess(pid);
}

// The full walk; *looked is false when no snapshot could be taken, *pid the process it
// opened.
bool ProcessWalkFindsCompanion(bool* looked, std::uint32_t* pid) {
    void* snapshot = g_platProcesses.ProcessSnapshot();
    *looked = snapshot != nullptr;
    PlatProcessEntry entry{};
    bool found = false;
    if (snapshot != nullptr) {
        for (bool more = g_platProcesses.ProcessNext(snapshot, true, &entry); more;
             more = g_platProcesses.ProcessNext(snapshot, false, &entry)) {
            if (SameImageName(entry.exeFile, VLQX_COMPANION_IMAGE)) {
                found = true;
                break;
            }
        }
        g_platProcesses.CloseSnapshot(snapshot);
    }
    if (!found || entry.pid == 0) return false;
    *pid = entry.pid;
    return g_platProcesses.OpenProcessFullAccess(entry.pid);
}

// What a call's probe takes for running; *found is the process that answered.
bool CompanionRuns(PlatWnd exe, std::uint32_t* found) {
    bool looked = false;
    return KnownCompanionRuns(exe, found) || ProcessWalkFindsCompanion(&looked, found);
}

// The opening's 21 says only that a companion runs: the trace names which one.
void TraceCompanionFound(std::uint32_t pid) {
    std::string detail = "pid=" + std::to_string(pid);
    std::vector<VlqxChar> path(32768);
    if (g_platProcesses.ProcessImagePath(pid, path.data(), static_cast<std::uint32_t>(path.size())))
        detail += " " + Utf16ToUtf8Lenient(path.data());
    TraceLine("IsWrapperRunning() found a companion running: ", detail);
}

}  // namespace

Presence ProbeCompanion(ProbeScope scope) {
    const PlatWnd exe = CompanionWindow();
    if (scope == PROBE_WAIT) {
        bool looked = false;
        // A known window is the companion: it goes with its process.
        if (exe != nullptr) return g_platWindows.IsWindow(exe) ? PRESENT_RUNNING : PRESENT_GONE;
        std::uint32_t found = 0;
        if (ProcessWalkFindsCompanion(&looked, &found)) return PRESENT_RUNNING;
        return looked ? PRESENT_GONE : PRESENT_UNKNOWN;
    }
    std::uint32_t found = 0;
    if (CompanionRuns(exe, &found)) return PRESENT_RUNNING;
    // Only a window known gone, or none known, makes it certain.
    return exe == nullptr || !g_platWindows.IsWindow(exe) ? PRESENT_GONE : PRESENT_UNKNOWN;
}

// The call's probe up to its first finding: what is not running needs no window check here.
bool IsWrapperRunning() {
    std::uint32_t found = 0;
    if (!CompanionRuns(CompanionWindow(), &found)) return false;
    TraceCompanionFound(found);
    return true;
}

bool WaitFindsCompanionGone() { return ProbeCompanion(PROBE_WAIT) == PRESENT_GONE; }

void WaitForCompanionEnd(std::uint32_t pid, std::uint32_t limitMs) {
    const std::uint64_t start = g_platThreads.TickMs();
    while (IsCompanionProcess(pid) && g_platThreads.TickMs() - start < limitMs)
        g_platThreads.WaitWake(1);
}

namespace {

bool StartedCompanionEnds(std::uint32_t limitMs) {
    void* const process = StartedCompanion();
    const std::uint64_t start = g_platThreads.TickMs();
    while (!g_platProcesses.StartedProcessEnded(process)) {
        if (g_platThreads.TickMs() - start >= limitMs) return false;
        g_platThreads.WaitWake(1);
    }
    return true;
}

}  // namespace

void EndStartedCompanion() {
    if (StartedCompanion() == nullptr) return;
    g_platProcesses.EndStartedProcess(StartedCompanion());
    if (!StartedCompanionEnds(kEndLimitMs)) TraceLine("Companion did not end when ended.");
}

void SeeLeavingCompanionOut() {
    PlatWnd wnd = nullptr;
    const Leaving leaving = TakeLeaving(&wnd);
    if (leaving == LEAVING_NONE) return;
    if (StartedCompanion() == nullptr) {
        // Not told which process it was: one that agreed to close is given its moment.
        WaitForCompanionEnd(LeavingCompanion(), kLeaveLimitMs);
        return;
    }
    if (g_platProcesses.StartedProcessEnded(StartedCompanion())) return;
    if (leaving == LEAVING_TO_ASK && wnd != nullptr)
        g_platWindows.Post(wnd, CompanionMessage(), CMD_UNINITIAL, 0);
    if (StartedCompanionEnds(kLeaveLimitMs)) return;
    TraceLine("Companion on its way out still runs; ended.");
    EndStartedCompanion();
}

VlqxString BuildWrapperParameters(PlatWnd dllWnd, std::int32_t type, const VlqxChar* logoPath) {
    VlqxString params;
    AppendAscii(params, "-handle=");
    AppendDecimal(params, WindowToLong(dllWnd));
    AppendAscii(params, " -type=");
    AppendDecimal(params, type);
    if (logoPath != nullptr && logoPath[0] != 0) {
        AppendAscii(params, " -logo=");
        AppendQuoted(params, logoPath);
    }
    return params;
}

VlqxString CompanionFileFor(const VlqxString& folder) {
    VlqxString file = folder;
    if (file.empty()) {
        std::vector<VlqxChar> own(32768);
        if (!g_platProcesses.LibraryFile(own.data(), static_cast<std::uint32_t>(own.size())))
            return VlqxString();
        file = own.data();
        const std::size_t slash = file.find_last_of(VLQX_TEXT("\\/"));
        file.erase(slash == VlqxString::npos ? 0 : slash + 1);
        AppendAscii(file, "Wrapper");
    }
    // The path's own separator, so that the trace shows it as the host would write it.
    const std::size_t last = file.find_last_of(VLQX_TEXT("\\/"));
    const VlqxChar separator = last == VlqxString::npos ? VlqxChar('\\') : file[last];
    if (last != file.size() - 1) file.push_back(separator);
    return file + VLQX_COMPANION_IMAGE;
}

ResultCode LaunchWrapper(std::int32_t type, const VlqxChar* logoPath, const VlqxChar* file) {
    const VlqxString params = BuildWrapperParameters(LibraryWindow(), type, logoPath);
    // Where senders cannot be told, the closing notice of a companion killed while it sent it
    // may still wait in the message thread's queue; taken after the start began, it would end
    // the start (23) and leave the new companion running unknown. Sent messages are taken in
    // the order they came, so one sent now returns once that notice is taken.
    if (!g_platWindows.TellsMessageSender()) {
        constexpr std::uint32_t kQueueLimitMs = 5000;
        PlatResult ignored = 0;
        g_platWindows.SendTimeout(LibraryWindow(), PLAT_WM_NULL, 0, 0, kQueueLimitMs, &ignored);
    }
    BeginStart();
    void* process = nullptr;
    const std::intptr_t started = g_platProcesses.ShellStartHidden(file, params.c_str(), &process);
    NoteStartedCompanion(process);
    if (started <= 32) {
        TraceLine("ShellExecute fail=", reinterpret_cast<const void*>(started));
        return RC_WRAPPER_STATE;
    }
    TraceRaw("ShellExecute success.\n");
    const WaitEnd end = WaitForStart(kStartLimitMs, WaitFindsCompanionGone);
    if (end == WAIT_GONE) {
        TraceLine("LaunchWrapper() companion is gone.");
        CloseSession();
    } else if (end == WAIT_TIMED_OUT) {
        TraceLine("LaunchWrapper() no answer from the companion.");
    } else if (end == WAIT_NO_WINDOW) {
        // Nothing can reach it, not even a request to close.
        TraceLine(StartedCompanion() != nullptr
                      ? "LaunchWrapper() companion announced no window; ended."
                      : "LaunchWrapper() companion announced no window.");
        EndStartedCompanion();
    }
    const std::int32_t code = CodeAfterWait(end, REQUEST_CODE);
    TraceLine("TRELM_Inital result=", static_cast<std::int64_t>(code));
    return code;
}
