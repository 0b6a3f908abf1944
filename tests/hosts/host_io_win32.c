/* host_io_win32.c: the hosts' services over kernel32 alone, declared here, so that the same
   file serves a MinGW host and one linked by lld-link without any C runtime. */
#include "host_io.h"

#define HOST_API __declspec(dllimport)
HOST_API void* __stdcall GetStdHandle(unsigned long which);
HOST_API int __stdcall WriteFile(void* file, const void* bytes, unsigned long size,
                                 unsigned long* written, void* overlapped);
HOST_API int __stdcall ReadFile(void* file, void* bytes, unsigned long size, unsigned long* read,
                                void* overlapped);
HOST_API void* __stdcall CreateFileW(const wchar_t* path, unsigned long access, unsigned long share,
                                     void* security, unsigned long disposition, unsigned long flags,
                                     void* templ);
HOST_API int __stdcall CloseHandle(void* handle);
HOST_API void __stdcall Sleep(unsigned long ms);
HOST_API unsigned long __stdcall GetCurrentDirectoryW(unsigned long size, wchar_t* buffer);
HOST_API int __stdcall CreateDirectoryW(const wchar_t* path, void* security);
HOST_API unsigned long __stdcall GetFileAttributesW(const wchar_t* path);
HOST_API void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT ((unsigned long)-11)
#define INVALID ((void*)(ptrdiff_t)-1)
#define GENERIC_READ_ 0x80000000UL
#define GENERIC_WRITE_ 0x40000000UL
#define CREATE_ALWAYS_ 2UL
#define OPEN_EXISTING_ 3UL
#define ATTRIBUTE_DIRECTORY 0x10UL
#define NO_ATTRIBUTES 0xFFFFFFFFUL

void HostSay(const char* text) {
    unsigned long written = 0;
    size_t size = 0;
    void* out = GetStdHandle(STD_OUTPUT);
    while (text[size] != 0) ++size;
    WriteFile(out, text, (unsigned long)size, &written, NULL);
    WriteFile(out, "\r\n", 2, &written, NULL);
}

void HostSleepMs(unsigned ms) { Sleep(ms); }

size_t HostCurrentDir(HostChar* buffer, size_t capacity) {
    const unsigned long length = GetCurrentDirectoryW((unsigned long)capacity, buffer);
    if (length == 0 || length >= capacity) return 0;
    return length;
}

HostChar HostPathSeparator(void) { return L'\\'; }

int HostMakeDir(const HostChar* path) {
    unsigned long attributes;
    CreateDirectoryW(path, NULL);
    attributes = GetFileAttributesW(path);
    return attributes != NO_ATTRIBUTES && (attributes & ATTRIBUTE_DIRECTORY) != 0;
}

int HostWriteFile(const HostChar* path, const char* bytes, size_t size) {
    unsigned long written = 0;
    int ok;
    void* file = CreateFileW(path, GENERIC_WRITE_, 0, NULL, CREATE_ALWAYS_, 0, NULL);
    if (file == INVALID) return 0;
    ok = WriteFile(file, bytes, (unsigned long)size, &written, NULL) && written == size;
    return CloseHandle(file) && ok;
}

size_t HostReadFile(const HostChar* path, unsigned char* buffer, size_t capacity) {
    unsigned long read = 0;
    void* file = CreateFileW(path, GENERIC_READ_, 1, NULL, OPEN_EXISTING_, 0, NULL);
    if (file == INVALID) return 0;
    if (!ReadFile(file, buffer, (unsigned long)capacity, &read, NULL)) read = 0;
    CloseHandle(file);
    return read;
}

#if defined(HOST_NO_CRT)
/* Without a C runtime: the entry point, and the two functions a compiler may call on its own. */
int main(void);

void __cdecl HostEntry(void) { ExitProcess((unsigned int)main()); }

void* __cdecl memset(void* target, int value, size_t size) {
    unsigned char* p = (unsigned char*)target;
    while (size-- > 0) *p++ = (unsigned char)value;
    return target;
}

void* __cdecl memcpy(void* target, const void* source, size_t size) {
    unsigned char* p = (unsigned char*)target;
    const unsigned char* q = (const unsigned char*)source;
    while (size-- > 0) *p++ = *q++;
    return target;
}
#endif
