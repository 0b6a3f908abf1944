// internal.h: what the process helper's two backends share with its common part.
#pragma once

#include <string>

namespace support {

/// A fresh file name in the temporary folder for one program's output.
std::string NewOutputPath();

/// The folder of the system's process files ("/proc") as this process names it.
std::string UnixProcFolder();

/// Whether /proc shows what the signal does: stopped (STOP), not stopped (CONT), dead (KILL).
bool UnixSignalShows(int unixPid, const std::string& signal);

/// Removes a program's output file, waiting up to 5 s for whoever still holds it.
void RemoveOutput(const std::string& path);

}  // namespace support
