// files.cpp: the companion's output files on POSIX: created with O_EXCL|O_NOFOLLOW and moved to
// their names with renameat2's RENAME_NOREPLACE, or link(2) and unlink(2) where the file
// system has no such rename.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>

#include "platform/posix/internal.h"

namespace {

bool Utf8Path(const VlqxChar* path, std::string* out) {
    try {
        *out = Utf16ToUtf8(VlqxString(path));
        return !out->empty();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void* PosixCreateNewFile(const VlqxChar* path, bool* exists) {
    *exists = false;
    std::string name;
    if (!Utf8Path(path, &name)) return nullptr;
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
}

bool PosixWriteNewFile(void* file, const void* data, std::size_t n) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(file) - 1);
    const char* at = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = ::write(fd, at, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool PosixCloseNewFile(void* file) {
    // Not retried on EINTR: the descriptor is gone either way.
    return ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(file) - 1)) == 0;
}

bool PosixMoveNoReplace(const VlqxChar* from, const VlqxChar* to, bool* exists) {
    *exists = false;
    std::string source, target;
    if (!Utf8Path(from, &source) || !Utf8Path(to, &target)) return false;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *exists = errno == EEXIST;
        return false;
    }
    // A link never replaces either; the source's own name then goes.
    if (::link(source.c_str(), target.c_str()) != 0) {
        *exists = errno == EEXIST;
        return false;
    }
    ::unlink(source.c_str());
    return true;
}

bool PosixRemoveName(const VlqxChar* path) {
    std::string name;
    return Utf8Path(path, &name) && ::unlink(name.c_str()) == 0;
}
