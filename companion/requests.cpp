// requests.cpp: the companion's test of a request's sender, and the guard that turns a failed
// request or signing into its answer instead of the companion's end.
#include "requests.h"

#include <exception>
#include <string>

#include "text/utf.h"

namespace companion {

bool FromHost(const HostIdentity& host, std::uint32_t msg, PlatWParam wParam) {
    const bool copyData = msg == PLAT_WM_COPYDATA;
    if (copyData && wParam != reinterpret_cast<PlatWParam>(host.library)) return false;
    if (g_platWindows.TellsMessageSender())
        return host.pid == 0 || g_platWindows.MessageSenderProcessId() == host.pid;
    // Windows does not say who sent a message. A handle outlives its window, so the named one
    // must at least still be the host's: a later window of another process may get its value.
    return !copyData || host.pid == 0 || g_platWindows.WindowProcessId(host.library) == host.pid;
}

namespace {

// The companion's trace: a window program has no console to write to.
void Report(const char* what, const char* why) {
    g_platText.DebugOutput(
        Utf8ToUtf16Lenient(std::string("Velsig_WPF_Wrapper: ") + what + " failed: " + why).c_str());
}

}  // namespace

void RunGuarded(const char* what, const std::function<void()>& step,
                const std::function<void()>& failed) {
    try {
        step();
        return;
    } catch (const std::exception& e) {
        Report(what, e.what());
    } catch (...) {
        Report(what, "an unknown exception");
    }
    try {
        failed();
    } catch (const std::exception& e) {
        Report("its failure answer", e.what());
    } catch (...) {
        Report("its failure answer", "an unknown exception");
    }
}

}  // namespace companion
