// bench_os.h: what the benchmark needs from the system beyond the library's platform tables:
// process statistics, the split of standard output and a wait for window messages. One
// declaration, a POSIX and a Win32 file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

/// A process's counters at one moment, summed over its threads.
struct ProcSample {
    bool ok = false;
    double cpuMs = 0;     ///< CPU time from /proc (schedstat, nanoseconds)
    double osCpuMs = -1;  ///< the system's own process times (/proc stat, GetProcessTimes), or -1
    std::uint64_t statTicks = 0;  ///< utime + stime of /proc/PID/stat, in clock ticks
    std::uint64_t wakeups = 0;    ///< voluntary + involuntary context switches
    std::uint64_t rssKb = 0;      ///< resident set
    long descriptors = -1;        ///< open file descriptors of the (Unix) process
    long handles = -1;            ///< Windows handles (the system's handle table), or -1
    long threads = -1;            ///< threads of the (Unix) process
};

/// The root of the proc file system as this program names it ("/proc", under Wine "Z:/proc").
std::string ProcRoot();

/// Reads the counters of the process named as under ProcRoot ("self" or a process id).
ProcSample ReadProc(const std::string& pid);

/// The id (as under ProcRoot) of the first live process whose command line holds needle, or
/// whose short name starts with it when byName; empty when there is none.
std::string FindProc(const std::string& needle, bool byName);

/// A process's CPU time, wake-ups and stat ticks, read from files opened beforehand: a read asks
/// the file system for no lookup. Under Wine each lookup is a request to the wineserver, which
/// wakes the reader and the server and so counted in the very figures being measured.
class OpenCounters {
  public:
    explicit OpenCounters(const std::string& pid);  // an empty pid: Read gives ok false
    ~OpenCounters();
    OpenCounters(const OpenCounters&) = delete;
    OpenCounters& operator=(const OpenCounters&) = delete;
    ProcSample Read();  // ok, cpuMs, wakeups and statTicks; the threads of the opening moment

  private:
    std::FILE* stat_ = nullptr;
    std::vector<std::FILE*> status_;
    std::vector<std::FILE*> schedstat_;
};

/// This process's and the companion's ids as under ProcRoot; the companion's empty when none
/// runs.
std::string SelfProcId();
std::string CompanionProcId();

/// This process's CPU time as the system tells it (/proc stat ticks, GetProcessTimes).
double SelfOsCpuMs();

/// Stat ticks in milliseconds; -1 where the benchmark does not tell them (under Wine).
double StatTicksMs(std::uint64_t ticks);

/// This process's counters, with the system's own process times and handles where they exist.
ProcSample SelfSample();

/// The companion's counters, found by its image name; ok false when none runs.
ProcSample CompanionSample();

/// Sends standard output (where the library writes its trace lines) into a pipe whose read
/// end is returned in *traceFd; *records is a stream on the former standard output.
bool SplitStdout(int* traceFd, FILE** records);

/// Reads what the pipe holds (blocking); 0 at its end, negative on failure.
long ReadSome(int fd, char* buffer, unsigned size);

/// Waits until a message may be there for the calling thread or ms have passed; where the
/// platform has no such wait it returns at once (the caller spins).
void WaitForMessages(std::uint32_t ms);

/// The extension of programs ("" or ".exe").
const char* ProgramSuffix();

}  // namespace bench
