/* host_io.h: the few operating-system services the C hosts need, one file per system, so that
   the session logic itself uses no C runtime at all. */
#ifndef HOST_IO_H
#define HOST_IO_H

#include <stddef.h>

/* One UTF-16 unit, the library's text unit, without its header: a host may declare the library
   on its own. */
#if defined(_WIN32)
typedef wchar_t HostChar;
#else
#include <uchar.h>
typedef char16_t HostChar;
#endif

/* Writes text and an end of line to standard output. */
void HostSay(const char* text);
/* Writes two texts as one line, the first cut at 255 characters, the whole at 598. */
static inline void HostSay2(const char* a, const char* b) {
    char line[600];
    size_t n = 0;
    for (; *a != 0 && n < 255; ++a) line[n++] = *a;
    for (; *b != 0 && n < 598; ++b) line[n++] = *b;
    line[n] = 0;
    HostSay(line);
}
void HostSleepMs(unsigned ms);
/* The current directory without a final separator, NUL-terminated; its length, 0 on failure. */
size_t HostCurrentDir(HostChar* buffer, size_t capacity);
HostChar HostPathSeparator(void);
/* 1 when the folder exists afterwards. */
int HostMakeDir(const HostChar* path);
/* 1 when all bytes were written. */
int HostWriteFile(const HostChar* path, const char* bytes, size_t size);
/* Up to capacity bytes of the file's start; the count read, 0 when it cannot be read. */
size_t HostReadFile(const HostChar* path, unsigned char* buffer, size_t capacity);

#endif
