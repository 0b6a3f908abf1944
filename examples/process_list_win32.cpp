// process_list_win32.cpp: a Toolhelp snapshot, as the presence probe takes, and each match's
// full image path where the process may be queried.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>

#include "process_list.h"

namespace {

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    return out;
}

std::string ImagePath(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::string();
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(sizeof path / sizeof path[0]);
    const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
    CloseHandle(process);
    return ok ? Utf8(path) : std::string();
}

}  // namespace

std::vector<ListedProcess> ProcessesNamed(const std::string& name) {
    std::vector<ListedProcess> found;
    const std::wstring wanted = Wide(name);
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0)
            found.push_back(ListedProcess{entry.th32ProcessID, ImagePath(entry.th32ProcessID)});
    CloseHandle(snapshot);
    std::sort(found.begin(), found.end(),
              [](const ListedProcess& a, const ListedProcess& b) { return a.pid < b.pid; });
    return found;
}
