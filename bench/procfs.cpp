// procfs.cpp: process counters from the proc file system, natively and, through Wine's Z:
// drive, for the Unix processes behind Windows programs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "bench_os.h"

namespace bench {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty text, which the callers take as a process or thread
// that has gone.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after "key:" in a status text; 0 when it is missing.
std::uint64_t StatusField(const std::string& status, const char* key) {
    // The leading newline ties the key to the start of a line; without it
    // "voluntary_ctxt_switches" would also match inside "nonvoluntary_ctxt_switches". The text
    // gets a newline in front as well, so that its first line can match.
    const std::string wanted = std::string("\n") + key + ":";
    const std::size_t at = ("\n" + status).find(wanted);
    if (at == std::string::npos) return 0;
    // The match position counts the added newline, hence the -1. For "Threads:" on the first line,
    // at is 0 and wanted has 9 characters, so parsing starts at offset 8, just after the colon;
    // strtoull skips the tab.
    return std::strtoull(status.c_str() + at + wanted.size() - 1, nullptr, 10);
}

// The short name stands in parentheses and may itself contain a parenthesis, so the last one is
// the end of the name. In "7 (a) b) S 1" the state is the S two characters after it. 0 means that
// no state could be read.
char State(const std::string& stat) {
    const std::size_t close = stat.rfind(')');
    return (close == std::string::npos || close + 2 >= stat.size()) ? 0 : stat[close + 2];
}

long CountEntries(const std::string& dir) {
    std::error_code error;
    long n = 0;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++n;
    // An error, even halfway through, gives -1 rather than a partial count.
    return error ? -1 : n;
}

std::uint64_t StatTicks(const std::string& stat) {
    // utime and stime follow the state and ten more fields.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    std::uint64_t utime = 0, stime = 0;
    return (fields >> utime >> stime) ? utime + stime : 0;
}

// The whole file again from its start, through the descriptor opened before.
std::string Reread(std::FILE* file) {
    std::string text;
    // A null file or a failed seek gives an empty text, which StatusField and StatTicks turn into
    // 0.
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::clearerr(file);
    return text;
}

}  // namespace

OpenCounters::OpenCounters(const std::string& pid) {
    // With stat_ left null, Read returns a sample whose ok is false.
    if (pid.empty()) return;
    const std::string base = ProcRoot() + "/" + pid;
    stat_ = std::fopen((base + "/stat").c_str(), "rb");
    std::error_code error;
    for (fs::directory_iterator it(base + "/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string task = it->path().generic_string();
        std::FILE* status = std::fopen((task + "/status").c_str(), "rb");
        std::FILE* schedstat = std::fopen((task + "/schedstat").c_str(), "rb");
        // The two lists are filled independently and may differ in length, so an index does not
        // pair a status file with a schedstat file. Neither holds a null, which the destructor
        // relies on.
        if (status != nullptr) status_.push_back(status);
        if (schedstat != nullptr) schedstat_.push_back(schedstat);
    }
}

OpenCounters::~OpenCounters() {
    if (stat_ != nullptr) std::fclose(stat_);
    for (std::FILE* f : status_) std::fclose(f);
    for (std::FILE* f : schedstat_) std::fclose(f);
}

ProcSample OpenCounters::Read() {
    ProcSample sample;
    // Without the stat file or a single thread's status there is nothing to measure, and the
    // sample keeps ok false.
    if (stat_ == nullptr || status_.empty()) return sample;
    for (std::FILE* f : status_) {
        const std::string status = Reread(f);
        sample.wakeups += StatusField(status, "voluntary_ctxt_switches") +
                          StatusField(status, "nonvoluntary_ctxt_switches");
    }
    for (std::FILE* f : schedstat_) {
        std::istringstream schedstat(Reread(f));
        double ns = 0;
        // The first schedstat number is the thread's time on the CPU in nanoseconds: 2,500,000
        // adds 2.5 ms.
        if (schedstat >> ns) sample.cpuMs += ns / 1e6;
    }
    const std::string stat = Reread(stat_);
    sample.statTicks = StatTicks(stat);
    // An empty stat text means that the process has gone since its files were opened.
    sample.ok = !stat.empty();
    return sample;
}

std::string CompanionProcId() {
    // The kernel cuts short names to 15 characters, so the full image name would never match.
    return FindProc(std::string("Velsig_WPF_Wrapper.exe").substr(0, 15), true);
}

ProcSample ReadProc(const std::string& pid) {
    ProcSample sample;
    const std::string base = ProcRoot() + "/" + pid;
    const std::string status = ReadText(base + "/status");
    // The status is read first as the test for existence: a process that ended after its id was
    // found gives ok false.
    if (status.empty()) return sample;
    sample.rssKb = StatusField(status, "VmRSS");
    sample.threads = static_cast<long>(StatusField(status, "Threads"));
    sample.descriptors = CountEntries(base + "/fd");
    sample.statTicks = StatTicks(ReadText(base + "/stat"));
    // Per thread: the process's own status counts only its first thread's switches.
    std::error_code error;
    for (fs::directory_iterator it(base + "/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string task = it->path().generic_string();
        const std::string taskStatus = ReadText(task + "/status");
        sample.wakeups += StatusField(taskStatus, "voluntary_ctxt_switches") +
                          StatusField(taskStatus, "nonvoluntary_ctxt_switches");
        std::istringstream schedstat(ReadText(task + "/schedstat"));
        double ns = 0;
        if (schedstat >> ns) sample.cpuMs += ns / 1e6;
    }
    sample.ok = true;
    return sample;
}

std::string FindProc(const std::string& needle, bool byName) {
    std::error_code error;
    for (fs::directory_iterator it(ProcRoot(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only directories named by digits alone are processes; this passes over entries such as
        // "self" and "meminfo".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string base = ProcRoot() + "/" + name;
        const char state = State(ReadText(base + "/stat"));
        // 0 is a process that ended between the listing and this read. Zombies (Z) and dead ones
        // (X) can still be listed, and counting them would make a companion that has ended look
        // alive to CompanionSample.
        if (state == 0 || state == 'Z' || state == 'X') continue;
        // rfind with position 0 tests only the start of the name. In cmdline the arguments are
        // separated by zero bytes, so a needle with a space does not match across two of them.
        const bool match = byName ? ReadText(base + "/comm").rfind(needle, 0) == 0
                                  : ReadText(base + "/cmdline").find(needle) != std::string::npos;
        if (match) return name;
    }
    return std::string();
}

}  // namespace bench
