// file_os.h: the one way the evidence module opens a file to read it: a regular file only,
// opened without waiting, so a FIFO, a device or a folder is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "evidence/status.h"

namespace evidence {

using FileHandle = std::intptr_t;

/// Opens the file for reading; kFileMissing when there is none, kFileUnreadable when it is no
/// regular file (a folder, a FIFO, a device) or, with followLinks off, when its name is a link
/// (a symbolic link or another reparse point).
Status OpenRegularFile(const std::string& path, bool followLinks, FileHandle* file);
/// Up to n bytes; 0 at the end, -1 when the read failed.
long long ReadFileSome(FileHandle file, void* buffer, std::size_t n);
void CloseFileHandle(FileHandle file);

}  // namespace evidence
