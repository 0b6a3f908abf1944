// process.cpp: the process list, the image name and end of a process, the library's own file,
// and starting a program hidden.
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/ops.h"

namespace win32 {
namespace {

struct Snapshot {
    HANDLE handle;
    PROCESSENTRY32W entry;
};

}  // namespace

void* ProcessSnapshot() {
    const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    Snapshot* snapshot = new (std::nothrow) Snapshot{handle, {}};
    if (snapshot == nullptr) CloseHandle(handle);
    return snapshot;
}

bool ProcessNext(void* snap, bool first, PlatProcessEntry* entry) {
    Snapshot* snapshot = static_cast<Snapshot*>(snap);
    if (first) {
        snapshot->entry = PROCESSENTRY32W{};
        snapshot->entry.dwSize = sizeof(PROCESSENTRY32W);
    }
    const BOOL ok = first ? Process32FirstW(snapshot->handle, &snapshot->entry)
                          : Process32NextW(snapshot->handle, &snapshot->entry);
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
bool ProcessImageName(std::uint32_t pid, VlqxChar* name) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const bool known = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                       QueryFullProcessImageNameW(process, 0, &path[0], &size) != 0;
    CloseHandle(process);
    if (!known) return false;
    path.resize(size);
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    lstrcpynW(name, base.c_str(), 260);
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

std::intptr_t ShellStartHidden(const VlqxChar* file, const VlqxChar* parameters) {
    return reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_HIDE));
}

}  // namespace win32
