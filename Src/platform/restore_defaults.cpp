// restore_defaults.cpp: every table back to the platform's own, the companion's included, so
// that a test's replaced entry cannot outlive it in any of them.
#include "platform/companion_ops.h"
#include "platform/platform.h"

void RestorePlatformDefaults() {
    g_platThreads = g_platThreadsDefault;
    g_platWindows = g_platWindowsDefault;
    g_platProcesses = g_platProcessesDefault;
    g_platText = g_platTextDefault;
    g_platCompanion = g_platCompanionDefault;
}
