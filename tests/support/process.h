// process.h: the one way tests start, wait for, stop and read other programs; process_posix.cpp
// and process_win32.cpp implement it, and the build picks one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct ProcessOptions {
    std::string program;  // from this process's current folder, not workDir; no PATH search
    std::vector<std::string> args;                         // without the program itself
    std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's
    std::string workDir;                                   // empty: this process's
};

struct Process {
    int pid = 0;
    std::intptr_t handle = 0;  // Windows: the process handle
    std::string outputPath;    // standard output and error go to this file
    bool ended = false;
    int exitCode = -1;  // POSIX: a signal's death is 128 + its number
};

/// Starts the program with its standard output and error in a fresh file of the temporary
/// folder; false (and nothing to clean up) when it could not be started.
bool ProcessStart(const ProcessOptions& options, Process* process);

/// Waits up to limitMs for the program to end; true, with exitCode set, when it has.
bool ProcessWait(Process* process, int limitMs);

/// Kills the program and waits for it to be gone; its exit code is not kept.
void ProcessKill(Process* process);

/// Everything the program wrote so far, with the carriage returns of text-mode output dropped.
std::string ProcessOutput(const Process& process);

/// Releases the handle and removes the output file (waiting a little for a program that
/// inherited it to let go). A program still running is killed first.
void ProcessCleanup(Process* process);

struct RunResult {
    bool started = false;
    bool finished = false;  // false: killed at the limit
    int exitCode = -1;
    long long ms = 0;
    std::string output;
};

/// Start, a bounded wait, a kill at the limit, the output, the cleanup: one whole run.
RunResult Run(const ProcessOptions& options, int limitMs);

/// Processes the tests did not start themselves, by process id.
int OwnPid();
bool ProcessAlive(int pid);  // a zombie is not alive

/// Whether the process of that id runs and runs the program of that file name: a wait for a
/// program's end that only asked after the id could be held up by the id's next process.
bool ProgramRuns(int pid, const std::string& programFile);

/// Kills the process of that id only while it runs the program of that file name (a pid of a
/// program that ended may already be another process's; under Wine soon after, and killing
/// the prefix's desktop process slows every later window by 10 s); returns once it is gone, or
/// after 5 s.
void Kill(int pid, const std::string& programFile);

/// The newest running process whose command line (its arguments joined by spaces, and a space
/// after the last) holds commandPart and whose environment, as it started, holds envEntry
/// ("NAME=value"; empty: any), by its id on the system underneath (under Wine the Unix
/// process's); 0 if none.
int NewestUnixProcessWith(const std::string& commandPart, const std::string& envEntry);

/// Sends a signal (STOP, CONT or KILL) to a process of the system underneath by its id there:
/// under Wine the Unix process that runs a Windows program, through kill(1). With awaitEffect,
/// returns once /proc shows it (stopped, running, or dead), at most 10 s; true when it did.
/// Without, true once it is on its way.
bool UnixSignal(int unixPid, const std::string& signal, bool awaitEffect = true);

/// True once /proc shows that process dead (gone, or a zombie).
bool UnixProcessDead(int unixPid);
/// True once /proc shows that process dead or a SIGKILL on its way to it.
bool UnixProcessDying(int unixPid);

/// Sets a variable of this process's environment, seen by the programs it starts after.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace support
