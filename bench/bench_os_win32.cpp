// bench_os_win32.cpp: the benchmark's system part on Windows (under Wine: the proc file system
// of the Unix processes through the Z: drive).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Needs the types of windows.h.
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "bench_os.h"

namespace bench {

namespace {

// A FILETIME counts units of 100 ns, 10,000 to the millisecond, so a value of 25,000,000 gives
// 2500 ms.
double FileTimeMs(const FILETIME& t) {
    ULARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = t.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e4;
}

double ProcessCpuMs(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    return FileTimeMs(kernel) + FileTimeMs(user);
}

// Wine's ntdll exports wine_get_version and the one of Windows does not, so the presence of the
// export decides.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

DWORD CompanionPid() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand. The loop stops at the first match,
    // and 0 stands for no companion, which CompanionSample turns into ok false.
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && pid == 0;
         more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, L"Velsig_WPF_Wrapper.exe") == 0) pid = entry.th32ProcessID;
    CloseHandle(snapshot);
    return pid;
}

// The Unix process behind this one: its short name is the program's file name. (Z:/proc/self
// would be the wineserver, which opens the files.)
std::string SelfUnixPid() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string name;
    // Walks back from the end to the last separator, putting each character in front:
    // C:\b\bench_host.exe gives bench_host.exe. The cut to 15 characters below matches the kernel,
    // which keeps no more of a short name.
    for (DWORD i = n; i > 0 && path[i - 1] != L'\\' && path[i - 1] != L'/'; --i)
        name.insert(name.begin(), static_cast<char>(path[i - 1]));
    return FindProc(name.substr(0, 15), true);
}

// Handles of this process in the system's handle table (Wine gives no per-process count).
long HandleCount(DWORD pid) {
    typedef LONG(WINAPI * QueryFn)(ULONG, void*, ULONG, ULONG*);
    const QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    // Must match the system's record layout field by field, since the buffer is read as an array
    // of these.
    struct Entry {
        ULONG ownerPid;
        BYTE type;
        BYTE flags;
        USHORT handle;
        void* object;
        ULONG access;
    };
    std::vector<unsigned char> buffer(1 << 20);
    // The table's size is not known beforehand and can change between calls, so a length mismatch
    // retries with a buffer four times as large: 1 MiB, 4 MiB, 16 MiB and so on. Another failure
    // status gives up at once with -1.
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(16 /* SystemHandleInformation */, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            ULONG count = 0;
            std::memcpy(&count, buffer.data(), sizeof count);
            // The count is a ULONG, but the entries are aligned for their pointer member, so in a
            // 64-bit build they start at offset 8, not 4.
            const Entry* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(void*));
            long mine = 0;
            for (ULONG i = 0; i < count; ++i)
                if (entries[i].ownerPid == pid) ++mine;
            return mine;
        }
        if (status != static_cast<LONG>(0xC0000004)) return -1;  // not STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 4);
    }
    return -1;
}

}  // namespace

std::string ProcRoot() { return "Z:/proc"; }

std::string SelfProcId() {
    // Looked up once, since the id stays the same while the process lives and each search walks
    // the whole proc directory. An empty result is kept too.
    static const std::string id = SelfUnixPid();
    return id;
}

double SelfOsCpuMs() { return ProcessCpuMs(GetCurrentProcess()); }

double StatTicksMs(std::uint64_t) { return -1; }

ProcSample SelfSample() {
    const std::string unixPid = SelfProcId();
    // Without a proc entry ok stays false, yet the process times and the handle count below are
    // still filled in.
    ProcSample sample = unixPid.empty() ? ProcSample{} : ReadProc(unixPid);
    sample.osCpuMs = ProcessCpuMs(GetCurrentProcess());
    sample.handles = HandleCount(GetCurrentProcessId());
    return sample;
}

ProcSample CompanionSample() {
    const DWORD pid = CompanionPid();
    if (pid == 0) return ProcSample{};
    // The companion has two ids: the Windows one tells whether it runs and opens it for its times,
    // the Unix one leads to its proc counters.
    const std::string unixPid = CompanionProcId();
    ProcSample sample = unixPid.empty() ? ProcSample{} : ReadProc(unixPid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr) {
        // Wine answers another process's times with the caller's own.
        if (!UnderWine()) sample.osCpuMs = ProcessCpuMs(process);
        CloseHandle(process);
        // An opened process counts as present even if its proc counters could not be read, so a
        // wait for its end does not finish early.
        sample.ok = true;
    }
    return sample;
}

bool SplitStdout(int* traceFd, FILE** records) {
    std::fflush(stdout);
    int ends[2];
    const int saved = _dup(1);
    // Binary mode passes the trace bytes on without newline translation.
    if (saved < 0 || _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) return false;
    _dup2(ends[1], 1);
    _close(ends[1]);
    *traceFd = ends[0];
    *records = _fdopen(saved, "w");
    return *records != nullptr;
}

long ReadSome(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }

void WaitForMessages(std::uint32_t ms) {
    // With no handles to wait for, only input or the timeout ends the wait. MWMO_INPUTAVAILABLE
    // also returns for messages that were seen earlier but are still in the queue.
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

const char* ProgramSuffix() { return ".exe"; }

}  // namespace bench
