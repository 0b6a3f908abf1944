/* host_io.h: the few operating-system services the C hosts need, one file per system, so that
   the session logic itself uses no C runtime at all. */
#ifndef HOST_IO_H
#define HOST_IO_H

#include <stddef.h>

#include "vlqx7310.h"

/* Writes text and an end of line to standard output. */
void HostSay(const char* text);
void HostSleepMs(unsigned ms);
/* The current directory without a final separator, NUL-terminated; its length, 0 on failure. */
size_t HostCurrentDir(VlqxChar* buffer, size_t capacity);
VlqxChar HostPathSeparator(void);
/* 1 when the folder exists afterwards. */
int HostMakeDir(const VlqxChar* path);
/* 1 when all bytes were written. */
int HostWriteFile(const VlqxChar* path, const char* bytes, size_t size);
/* Up to capacity bytes of the file's start; the count read, 0 when it cannot be read. */
size_t HostReadFile(const VlqxChar* path, unsigned char* buffer, size_t capacity);

#endif
