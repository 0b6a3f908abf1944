// launch.h: starting the companion process and telling whether it runs.
#pragma once

#include <cstdint>

#include "messaging/protocol.h"
#include "platform/platform.h"
#include "vlqx7310.h"

/// The companion file of VLQX7310_Initial, relative to the host's current directory.
#define VLQX_WRAPPER_FILE VLQX_TEXT("Wrapper\\Velsig_WPF_Wrapper.exe")

/// True when the companion runs. First the process behind the companion's window, when one is
/// known: running when it is alive, has the companion's image name and may be opened with full
/// access. Otherwise a fresh snapshot: the first process of the companion's image name, which
/// must exist and may be opened with full access.
bool IsWrapperRunning();

/// True when a wait should give the companion up: its known window is gone; before its window
/// is known, a walk of the processes finds none running. A probe that cannot look (no
/// snapshot) never says gone.
bool CompanionGone();

/// True when the companion is gone for certain: no window is known or the known one is gone.
/// A probe that cannot tell (no snapshot, a process that may not be opened) is not enough.
bool CompanionWindowGone();

/// Waits until the companion process pid has ended (or the id names another program), at most
/// limitMs, tested every millisecond.
void WaitForCompanionEnd(std::uint32_t pid, std::uint32_t limitMs);

/// The start parameters: "-handle=D -type=T" and, for a non-empty logo path, " -logo=" and the
/// path quoted by the Windows command-line rules, so that it reaches the companion as one
/// argument, unchanged, whatever it holds.
VlqxString BuildWrapperParameters(PlatWnd dllWnd, std::int32_t type, const VlqxChar* logoPath);

/// The companion file of the C interface: the image in folder when it is not empty, else in
/// Wrapper beside the library's own file. Empty when that file cannot be told.
VlqxString CompanionFileFor(const VlqxString& folder);

/// Starts the companion file hidden and waits for its window notice, then for its start code.
/// Returns 21 when it cannot be started, else the start code, or 23 when the waits ended
/// without one (closing notice, companion gone, or no answer within the limit).
ResultCode LaunchWrapper(std::int32_t type, const VlqxChar* logoPath, const VlqxChar* file);
