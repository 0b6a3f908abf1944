// files.cpp: the companion's output files on Windows: created with CREATE_NEW without following
// a reparse point, and moved to their names by MoveFileExW without MOVEFILE_REPLACE_EXISTING.
#include "platform/companion_ops.h"
#include "platform/win32/ops.h"

namespace win32 {
namespace {

bool NameExists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

}  // namespace

void* CreateNewFile(const VlqxChar* path, bool* exists) {
    *exists = false;
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *exists = NameExists(GetLastError());
        return nullptr;
    }
    // CREATE_NEW already fails on any existing name; this holds should a file system differ.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *exists = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(h);
        DeleteFileW(path);  // made by this call, and a link is removed itself
        return nullptr;
    }
    return h;
}

bool WriteNewFile(void* file, const void* data, std::size_t n) {
    const char* at = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD put = 0;
        if (!WriteFile(static_cast<HANDLE>(file), at, want, &put, nullptr) || put == 0)
            return false;
        at += put;
        n -= put;
    }
    return true;
}

bool CloseNewFile(void* file) { return CloseHandle(static_cast<HANDLE>(file)) != 0; }

bool MoveNoReplace(const VlqxChar* from, const VlqxChar* to, bool* exists) {
    *exists = false;
    if (MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH)) return true;
    *exists = NameExists(GetLastError());
    return false;
}

bool RemoveName(const VlqxChar* path) { return DeleteFileW(path) != 0; }

}  // namespace win32
