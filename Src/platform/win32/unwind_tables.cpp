// unwind_tables.cpp: 32-bit DLL with the MinGW runtime linked in. When the host has loaded the
// shared libgcc_s_dw2-1.dll, crtbegin hands this DLL's unwind tables to that DLL, yet a throw
// here unwinds with the linked-in libgcc, which would then find no frame and terminate: it gets
// the tables too. Exceptions still do not cross into such a host's frames.
#include <windows.h>

#include <cstdint>

extern "C" void __register_frame_info(const void* begin, void* object);
extern "C" void* __deregister_frame_info(const void* begin);
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Adds no bytes, only an address inside this image's .eh_frame (crtbegin marks it the same way).
__attribute__((used, section(".eh_frame"), aligned(4))) const char kInTables[] = {};

void* g_object[8];  // libgcc's registration record; six words on i386
const void* g_begin = nullptr;

// The start of the image section that holds kInTables: the first entry of the tables.
const void* TablesStart() {
    const auto base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const auto at = reinterpret_cast<std::uintptr_t>(kInTables);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const std::uintptr_t start = base + section->VirtualAddress;
        if (at >= start && at <= start + section->Misc.VirtualSize)
            return reinterpret_cast<const void*>(start);
    }
    return nullptr;
}

struct Registration {
    Registration() {
        // Without that DLL crtbegin registered with the linked-in libgcc already.
        if (GetModuleHandleA("libgcc_s_dw2-1.dll") == nullptr) return;
        g_begin = TablesStart();
        if (g_begin != nullptr) __register_frame_info(g_begin, g_object);
    }
    ~Registration() {
        if (g_begin != nullptr) __deregister_frame_info(g_begin);
    }
} g_registration;

}  // namespace
