/* host_io_posix.c: the hosts' services over POSIX, for the native build. Paths are ASCII. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host_io.h"

static int Narrow(const HostChar* text, char* out, size_t capacity) {
    size_t i = 0;
    for (; text[i] != 0; ++i) {
        if (text[i] > 0x7F || i + 1 >= capacity) return 0;
        out[i] = (char)text[i];
    }
    out[i] = 0;
    return 1;
}

void HostSay(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void HostSleepMs(unsigned ms) {
    struct timespec pause = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

size_t HostCurrentDir(HostChar* buffer, size_t capacity) {
    char path[1024];
    size_t i = 0;
    if (getcwd(path, sizeof path) == NULL) return 0;
    for (; path[i] != 0; ++i) {
        if (i + 1 >= capacity) return 0;
        buffer[i] = (HostChar)(unsigned char)path[i];
    }
    buffer[i] = 0;
    return i;
}

HostChar HostPathSeparator(void) { return '/'; }

int HostMakeDir(const HostChar* path) {
    char narrow[1024];
    struct stat info;
    if (!Narrow(path, narrow, sizeof narrow)) return 0;
    mkdir(narrow, 0755);
    return stat(narrow, &info) == 0 && S_ISDIR(info.st_mode);
}

int HostWriteFile(const HostChar* path, const char* bytes, size_t size) {
    char narrow[1024];
    FILE* file;
    int ok;
    if (!Narrow(path, narrow, sizeof narrow) || (file = fopen(narrow, "wb")) == NULL) return 0;
    ok = fwrite(bytes, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

size_t HostReadFile(const HostChar* path, unsigned char* buffer, size_t capacity) {
    char narrow[1024];
    FILE* file;
    size_t read;
    if (!Narrow(path, narrow, sizeof narrow) || (file = fopen(narrow, "rb")) == NULL) return 0;
    read = fread(buffer, 1, capacity, file);
    fclose(file);
    return read;
}
