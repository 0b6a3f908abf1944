// file_os_win32.cpp: opening a file to read with CreateFileW, told apart by GetFileType and its
// attributes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>

#include "evidence/file_os.h"

namespace evidence {

Status OpenRegularFile(const std::string& path, bool followLinks, FileHandle* file) {
    std::wstring wide;
    try {
        wide = std::filesystem::u8path(path).wstring();
    } catch (const std::exception&) {
        return Fail(Code::kBadArgument, "path is not UTF-8");
    }
    // Backup semantics let a folder open, so that it is named as one rather than refused blind.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN |
                        (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Fail(Code::kFileMissing, "no file " + path);
        return Fail(Code::kFileUnreadable,
                    "cannot open " + path + " (error " + std::to_string(error) + ")");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string refused;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        refused = " is not a regular file";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refused = " is a folder";
    else if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        refused = " is a link, which is not followed";
    if (!refused.empty()) {
        CloseHandle(h);
        return Fail(Code::kFileUnreadable, path + refused);
    }
    *file = reinterpret_cast<FileHandle>(h);
    return Ok();
}

long long ReadFileSome(FileHandle file, void* buffer, std::size_t n) {
    DWORD got = 0;
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr)) return -1;
    return got;
}

void CloseFileHandle(FileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace evidence
