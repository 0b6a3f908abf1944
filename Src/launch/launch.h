// launch.h: starting the companion process and telling whether it runs.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "vlqx7310.h"
#include "wire/protocol.h"

/// The companion file of VLQX7310_Initial, relative to the host's current directory.
#define VLQX_COMPANION_FILE VLQX_TEXT("Wrapper\\Velsig_WPF_Wrapper.exe")

/// Whether the process runs the companion's image (a running process of that name).
bool IsCompanionProcess(std::uint32_t pid);

/// What a presence probe found.
enum Presence : std::uint8_t { PRESENT_RUNNING, PRESENT_GONE, PRESENT_UNKNOWN };

/// Who asks, and so what counts as gone.
enum ProbeScope : std::uint8_t {
    /// A call's probe. Running: the process behind the companion's known window is alive, has
    /// the companion's image name and may be opened with full access; or else a fresh snapshot's
    /// first process of that name exists and may be so opened. Gone: not running, and no window
    /// is known or the known one is gone. Unknown: not running while its window is alive (no
    /// snapshot, a process that may not be opened).
    PROBE_CALL,
    /// A wait's probe, tested every 500 ms. A known window answers for its process: running
    /// while it exists, gone once it is not. Before a window is known, a walk of the processes:
    /// running when it finds an openable companion, gone when it found none it may open, unknown
    /// when no snapshot could be taken.
    PROBE_WAIT,
};

/// The one presence probe. What each caller makes of PRESENT_UNKNOWN:
/// - VLQX7310_Initial with a session open: the session stays open (20), as when running.
/// - VLQX7310_Initial before its start: the start goes ahead, as when gone.
/// - a request's opening: refused with 21, the session left open (gone closes it).
/// - every wait: waits on.
/// - IsWrapperRunning: not running.
Presence ProbeCompanion(ProbeScope scope);

/// True when a call's probe would find the companion running.
bool IsWrapperRunning();

/// A wait's gone check: the wait's probe finds the companion gone.
bool WaitFindsCompanionGone();

/// Waits until the companion process pid has ended (or the id names another program), at most
/// limitMs, tested every millisecond.
void WaitForCompanionEnd(std::uint32_t pid, std::uint32_t limitMs);

/// Ends the process the last start began, if the system told which it was (else nothing), and
/// waits (at most 5 s) until it has ended. Only ever a process the library started itself.
void EndStartedCompanion();

/// The next open's step before its probe: a companion of the last session that is on its way
/// out (its closing notice came, or it agreed to close) but still runs is asked to close (unless
/// it agreed already), given 2 s, then ended. Where the system did not tell which process the
/// start began, one that agreed to close is only given its moment.
void SeeLeavingCompanionOut();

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
