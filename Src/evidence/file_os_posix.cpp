// file_os_posix.cpp: opening a file to read with open(2) and fstat(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "evidence/file_os.h"

namespace evidence {

Status OpenRegularFile(const std::string& path, bool followLinks, FileHandle* file) {
    // O_NONBLOCK: opening a FIFO with no writer would wait for one, and fstat must come first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                            (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return Fail(Code::kFileMissing, "no file " + path);
        if (error == ELOOP && !followLinks)
            return Fail(Code::kFileUnreadable, path + " is a link, which is not followed");
        return Fail(Code::kFileUnreadable, "cannot open " + path + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return Fail(Code::kFileUnreadable,
                    path + (folder ? " is a folder" : " is not a regular file"));
    }
    *file = fd;
    return Ok();
}

long long ReadFileSome(FileHandle file, void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(file), buffer, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

void CloseFileHandle(FileHandle file) { ::close(static_cast<int>(file)); }

}  // namespace evidence
