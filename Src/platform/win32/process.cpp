// process.cpp: the process list, the image name and end of a process, the library's own file,
// and starting a program hidden.
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/ops.h"

namespace win32 {
namespace {

// A process's user: its token's SID, copied out (the token's record points into itself).
struct User {
    alignas(void*) unsigned char sid[SECURITY_MAX_SID_SIZE];
    bool known;
};

struct Snapshot {
    HANDLE handle;
    PROCESSENTRY32W entry;
    DWORD session;
    User user;
};

User UserOf(HANDLE process) {
    User user{};
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return user;
    alignas(void*) unsigned char record[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    user.known = GetTokenInformation(token, TokenUser, record, sizeof record, &size) != 0 &&
                 CopySid(sizeof user.sid, user.sid,
                         reinterpret_cast<const TOKEN_USER*>(record)->User.Sid) != 0;
    CloseHandle(token);
    return user;
}

bool SameUser(const User& a, const User& b) {
    return a.known && b.known &&
           EqualSid(const_cast<unsigned char*>(a.sid), const_cast<unsigned char*>(b.sid)) != 0;
}

// On a terminal server or a shared machine another user's or session's companion is not this
// host's; one whose session or user cannot be read is not counted either.
bool OwnProcess(const Snapshot& snapshot, DWORD pid) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session) || session != snapshot.session) return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const User user = UserOf(process);
    CloseHandle(process);
    return SameUser(user, snapshot.user);
}

}  // namespace

void* ProcessSnapshot() {
    DWORD session = 0;
    const User user = UserOf(GetCurrentProcess());
    if (!user.known || !ProcessIdToSessionId(GetCurrentProcessId(), &session)) return nullptr;
    const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    Snapshot* snapshot = new (std::nothrow) Snapshot{handle, {}, session, user};
    if (snapshot == nullptr) CloseHandle(handle);
    return snapshot;
}

bool ProcessNext(void* snap, bool first, PlatProcessEntry* entry) {
    Snapshot* snapshot = static_cast<Snapshot*>(snap);
    if (first) {
        snapshot->entry = PROCESSENTRY32W{};
        snapshot->entry.dwSize = sizeof(PROCESSENTRY32W);
    }
    BOOL ok = first ? Process32FirstW(snapshot->handle, &snapshot->entry)
                    : Process32NextW(snapshot->handle, &snapshot->entry);
    while (ok && !OwnProcess(*snapshot, snapshot->entry.th32ProcessID))
        ok = Process32NextW(snapshot->handle, &snapshot->entry);
    if (!ok) return false;
    entry->pid = snapshot->entry.th32ProcessID;
    static_assert(sizeof entry->exeFile == sizeof snapshot->entry.szExeFile, "exe file name");
    std::memcpy(entry->exeFile, snapshot->entry.szExeFile, sizeof entry->exeFile);
    entry->exeFile[259] = 0;
    return true;
}

void CloseSnapshot(void* snap) {
    Snapshot* snapshot = static_cast<Snapshot*>(snap);
    CloseHandle(snapshot->handle);
    delete snapshot;
}

bool OpenProcessFullAccess(std::uint32_t pid) {
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (process == nullptr) return false;
    CloseHandle(process);
    return true;
}

// A process that has ended stays open while anyone holds a handle to it, its name still
// readable; only its signalled state tells (an exit code may be STILL_ACTIVE's value).
bool RunningImagePath(std::uint32_t pid, std::wstring* path) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    path->assign(32768, L'\0');
    DWORD size = static_cast<DWORD>(path->size());
    const bool known = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                       QueryFullProcessImageNameW(process, 0, &(*path)[0], &size) != 0;
    CloseHandle(process);
    if (known) path->resize(size);
    return known;
}

bool ProcessImageName(std::uint32_t pid, VlqxChar* name) {
    std::wstring path;
    if (!RunningImagePath(pid, &path)) return false;
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    lstrcpynW(name, base.c_str(), 260);
    return true;
}

bool ProcessImagePath(std::uint32_t pid, VlqxChar* path, std::uint32_t capacity) {
    std::wstring full;
    if (!RunningImagePath(pid, &full) || full.size() + 1 > capacity) return false;
    lstrcpynW(path, full.c_str(), static_cast<int>(full.size() + 1));
    return true;
}

void* WatchProcess(std::uint32_t pid) {
    return pid == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
}

// The handle is signalled once the process has ended, whatever its exit code.
bool WatchedProcessEnded(void* watch) { return WaitForSingleObject(watch, 0) == WAIT_OBJECT_0; }

void CloseProcessWatch(void* watch) {
    if (watch != nullptr) CloseHandle(watch);
}

// The module that holds this code, whatever name it was loaded by.
bool LibraryFile(VlqxChar* path, std::uint32_t capacity) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&LibraryFile), &module))
        return false;
    const DWORD length = GetModuleFileNameW(module, path, capacity);
    return length > 0 && length < capacity;
}

// Windows has no fork.
void OnForkChild(void (*)()) {}

// As ShellExecuteW, which gives no process: its value is the same record's hInstApp.
std::intptr_t ShellStartHidden(const VlqxChar* file, const VlqxChar* parameters, void** started) {
    if (started != nullptr) *started = nullptr;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_HIDE;
    ShellExecuteExW(&info);
    const std::intptr_t result = reinterpret_cast<std::intptr_t>(info.hInstApp);
    if (started != nullptr && result > 32) {
        *started = info.hProcess;
    } else if (info.hProcess != nullptr) {
        CloseHandle(info.hProcess);
    }
    return result;
}

bool StartedProcessEnded(void* started) { return WaitForSingleObject(started, 0) == WAIT_OBJECT_0; }

void EndStartedProcess(void* started) { TerminateProcess(started, 1); }

void CloseStartedProcess(void* started) {
    if (started != nullptr) CloseHandle(started);
}

}  // namespace win32
