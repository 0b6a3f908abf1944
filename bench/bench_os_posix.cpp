// bench_os_posix.cpp: the benchmark's system part natively.
#include <unistd.h>

#include "bench_os.h"

namespace bench {

std::string ProcRoot() { return "/proc"; }

namespace {

// Ticks divided by ticks per second give seconds: 250 ticks at 100 per second become 2500 ms. A
// sample that is not ok keeps osCpuMs at -1.
ProcSample WithStatTimes(ProcSample sample) {
    if (sample.ok)
        sample.osCpuMs = 1000.0 * static_cast<double>(sample.statTicks) /
                         static_cast<double>(sysconf(_SC_CLK_TCK));
    return sample;
}

}  // namespace

ProcSample SelfSample() { return WithStatTimes(ReadProc("self")); }

std::string SelfProcId() { return "self"; }

double SelfOsCpuMs() { return WithStatTimes(ReadProc("self")).osCpuMs; }

double StatTicksMs(std::uint64_t ticks) {
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ProcSample CompanionSample() {
    const std::string pid = CompanionProcId();
    return pid.empty() ? ProcSample{} : WithStatTimes(ReadProc(pid));
}

bool SplitStdout(int* traceFd, FILE** records) {
    // Text still buffered in stdout has to leave through the old descriptor; flushed after dup2,
    // it would land in the pipe among the trace lines.
    std::fflush(stdout);
    int ends[2];
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || pipe(ends) != 0) return false;
    dup2(ends[1], STDOUT_FILENO);
    // Descriptor 1 now holds the write end. A second one left open would keep the reader from
    // seeing the pipe's end once descriptor 1 is closed.
    close(ends[1]);
    *traceFd = ends[0];
    *records = fdopen(saved, "w");
    return *records != nullptr;
}

long ReadSome(int fd, char* buffer, unsigned size) {
    return static_cast<long>(read(fd, buffer, size));
}

void WaitForMessages(std::uint32_t) {}

const char* ProgramSuffix() { return ""; }

}  // namespace bench
