// process_win32.cpp: the process helper on CreateProcessW and process handles.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/internal.h"
#include "support/process.h"

namespace support {
namespace {

std::wstring Wide(const std::string& utf8) {
    // MultiByteToWideChar reports an error for a length of 0, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

// One argument as CommandLineToArgvW reads it back: quotes, and backslashes before a quote
// doubled.
std::wstring Quote(const std::wstring& arg) {
    // An empty argument goes on to be quoted, since without quotes it would vanish from the
    // command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        // Backslashes are only counted here, as how many to write depends on the character that
        // follows them.
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: a\"b has one and gets three, read back as
        // one backslash and a literal quote. Before any other character they are copied as they
        // are, so C:\my dir keeps its single backslash.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// This process's environment with the options' variables set on top, as a block of
// NUL-terminated entries.
std::wstring EnvironmentBlock(const ProcessOptions& options) {
    std::wstring block;
    wchar_t* own = GetEnvironmentStringsW();
    // Each step skips one entry and its NUL; the empty entry that ends the system's block ends the
    // loop.
    for (const wchar_t* p = own; p != nullptr && *p != 0; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        bool replaced = false;
        for (const auto& [name, value] : options.env) {
            const std::wstring prefix = Wide(name) + L"=";
            // Compared without case, as Windows treats variable names: an option named Path
            // replaces PATH=... instead of standing beside it.
            replaced = replaced || _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;
        }
        if (!replaced) block += entry + L'\0';
    }
    if (own != nullptr) FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : options.env) block += Wide(name + "=" + value) + L'\0';
    // The extra NUL after the last entry's own marks the end of the block for CreateProcessW.
    block += L'\0';
    return block;
}

HANDLE HandleOf(const Process& process) { return reinterpret_cast<HANDLE>(process.handle); }

}  // namespace

bool ProcessStart(const ProcessOptions& options, Process* process) {
    *process = Process{};
    const std::string outputPath = NewOutputPath();
    // The TRUE makes the output handle inheritable; together with the TRUE passed to
    // CreateProcessW it lets the child write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The sharing flags let ProcessOutput read the file while the program still writes, and let a
    // removal be requested while a handle is open.
    const HANDLE out = CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    std::error_code pathError;
    const std::wstring program =
        std::filesystem::absolute(std::filesystem::u8path(options.program), pathError).wstring();
    // The program is also the first word of the command line, because the child takes that word as
    // its argv[0].
    std::wstring line = Quote(program);
    for (const std::string& arg : options.args) line += L" " + Quote(Wide(arg));
    std::wstring env = EnvironmentBlock(options);
    const std::wstring dir = Wide(options.workDir);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // No console, as for the programs a windowed host starts: under Wine a console of its own
    // is a console host process that keeps the test's output open, and one whose program was
    // killed while it started lived on, so the test runner waited for it until its time-out.
    const BOOL started = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, &env[0],
                                        dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    // The child has its own inherited handle by now; this copy would keep the file open, and on a
    // failed start it would hold up the deletion below.
    CloseHandle(out);
    if (!started) {
        DeleteFileW(Wide(outputPath).c_str());
        return false;
    }
    // Only the process handle is kept, until ProcessCleanup; while it is open, Windows does not
    // give the pid to another process.
    CloseHandle(pi.hThread);
    process->pid = static_cast<int>(pi.dwProcessId);
    process->handle = reinterpret_cast<std::intptr_t>(pi.hProcess);
    process->outputPath = outputPath;
    return true;
}

bool ProcessWait(Process* process, int limitMs) {
    if (process->ended) return true;
    if (process->handle == 0) return false;
    // A limit of -1 converts to INFINITE, so the wait then has no bound.
    const DWORD waited = WaitForSingleObject(HandleOf(*process), static_cast<DWORD>(limitMs));
    if (waited == WAIT_FAILED) {
        // Seen once under Wine beside other runs: the wait for a host failed after 20 ms.
        std::fprintf(stderr, "ProcessWait: the wait for process %d failed, error %lu\n",
                     process->pid, GetLastError());
        return false;
    }
    if (waited != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(HandleOf(*process), &code);
    process->ended = true;
    // The cast keeps the bits, so a crash code such as 0xC0000005 comes out negative, as
    // -1073741819.
    process->exitCode = static_cast<int>(code);
    return true;
}

void ProcessKill(Process* process) {
    if (process->handle == 0 || process->ended) return;
    // Termination is only requested here, hence the wait after it. The 99 is not stored: exitCode
    // stays -1.
    TerminateProcess(HandleOf(*process), 99);
    WaitForSingleObject(HandleOf(*process), 5000);
    process->ended = true;
}

void ProcessCleanup(Process* process) {
    ProcessKill(process);
    // A program that ended by itself still has its handle open, so closing depends on the handle
    // and not on ended.
    if (process->handle != 0) CloseHandle(HandleOf(*process));
    RemoveOutput(process->outputPath);
    *process = Process{};
}

int OwnPid() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessAlive(int pid) {
    // Opening alone proves nothing, since an ended process can still be opened while someone holds
    // a handle to it; the zero-length wait times out only while it runs.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

namespace {

// Asked through the handle the caller goes on with: the process cannot change in between.
bool RunsProgram(HANDLE process, const std::string& programFile) {
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    // Only the file name counts, without case: C:\t\Host.exe matches host.exe. A failed query
    // answers false, so Kill then leaves the process alone.
    return QueryFullProcessImageNameW(process, 0, path, &size) &&
           _wcsicmp(std::filesystem::path(path).filename().c_str(), Wide(programFile).c_str()) ==
               0;
}

}  // namespace

bool ProgramRuns(int pid, const std::string& programFile) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                           static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    const bool runs = RunsProgram(h, programFile) && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return runs;
}

void Kill(int pid, const std::string& programFile) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return;
    if (RunsProgram(h, programFile)) {
        TerminateProcess(h, 9);
        // Waits on the handle, not the pid, so a new process with the same id cannot prolong it.
        WaitForSingleObject(h, 5000);
    }
    CloseHandle(h);
}

// Through the drive that Wine maps to "/".
std::string UnixProcFolder() { return "Z:\\proc"; }

// Wine runs a Unix program that CreateProcess is given by its Unix path, but its handle cannot
// be waited for: the signal's effect is looked for instead.
bool UnixSignal(int unixPid, const std::string& signal, bool awaitEffect) {
    if (unixPid <= 0) return false;
    std::wstring line = L"/bin/kill -" + Wide(signal) + L" " + std::to_wstring(unixPid);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    if (!awaitEffect) return true;
    for (int i = 0; i < 1000; ++i) {
        if (UnixSignalShows(unixPid, signal)) return true;
        Sleep(10);
    }
    return false;
}

void SetEnv(const std::string& name, const std::string& value) {
    // The C runtime keeps its own copy of the environment for getenv, while EnvironmentBlock reads
    // the system's, so both are set.
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
    _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) {
    // A null value deletes the variable; for _putenv_s an empty string does the same.
    SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
    _putenv_s(name.c_str(), "");
}

}  // namespace support
