// unwind_forward.cpp: 32-bit DLL with the MinGW runtime linked in (DWARF unwinding). A host
// with the shared libgcc_s_dw2-1.dll gets this DLL's unwind tables registered there by crtbegin,
// and its own frames too: the DLL's throws must then unwind with that DLL as well, or they find
// no frame (not even their own) and terminate, and TestJson's exception would not reach the
// host. The linker routes each unwinder entry point here (--wrap); without that DLL at load
// time the linked-in unwinder serves, as crtbegin registered with it.
#include <windows.h>
#include <unwind.h>

namespace {
HMODULE g_shared = nullptr;
}  // namespace

#define VLQX_FORWARD(ret, name, params, args)                              \
    extern "C" ret __real_##name params;                                   \
    namespace {                                                            \
    ret(*g_##name) params = nullptr;                                       \
    }                                                                      \
    extern "C" ret __wrap_##name params {                                  \
        return g_##name != nullptr ? g_##name args : __real_##name args;   \
    }

VLQX_FORWARD(_Unwind_Reason_Code, _Unwind_RaiseException, (_Unwind_Exception * e), (e))
VLQX_FORWARD(void, _Unwind_Resume, (_Unwind_Exception * e), (e))
VLQX_FORWARD(_Unwind_Reason_Code, _Unwind_Resume_or_Rethrow, (_Unwind_Exception * e), (e))
VLQX_FORWARD(void, _Unwind_DeleteException, (_Unwind_Exception * e), (e))
VLQX_FORWARD(_Unwind_Reason_Code, _Unwind_ForcedUnwind,
             (_Unwind_Exception * e, _Unwind_Stop_Fn stop, void* arg), (e, stop, arg))
VLQX_FORWARD(_Unwind_Reason_Code, _Unwind_Backtrace, (_Unwind_Trace_Fn trace, void* arg),
             (trace, arg))
VLQX_FORWARD(_Unwind_Word, _Unwind_GetGR, (_Unwind_Context * c, int i), (c, i))
VLQX_FORWARD(void, _Unwind_SetGR, (_Unwind_Context * c, int i, _Unwind_Word v), (c, i, v))
VLQX_FORWARD(_Unwind_Ptr, _Unwind_GetIP, (_Unwind_Context * c), (c))
VLQX_FORWARD(_Unwind_Ptr, _Unwind_GetIPInfo, (_Unwind_Context * c, int* before), (c, before))
VLQX_FORWARD(void, _Unwind_SetIP, (_Unwind_Context * c, _Unwind_Ptr v), (c, v))
VLQX_FORWARD(_Unwind_Word, _Unwind_GetCFA, (_Unwind_Context * c), (c))
VLQX_FORWARD(void*, _Unwind_GetLanguageSpecificData, (_Unwind_Context * c), (c))
VLQX_FORWARD(_Unwind_Ptr, _Unwind_GetRegionStart, (_Unwind_Context * c), (c))
VLQX_FORWARD(_Unwind_Ptr, _Unwind_GetDataRelBase, (_Unwind_Context * c), (c))
VLQX_FORWARD(_Unwind_Ptr, _Unwind_GetTextRelBase, (_Unwind_Context * c), (c))
VLQX_FORWARD(void*, _Unwind_FindEnclosingFunction, (void* pc), (pc))

namespace {

template <typename F>
void Take(F* slot, const char* name) {
    *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_shared, name)));
}

// Before any other constructor of the DLL, and decided once: the same test crtbegin made.
__attribute__((constructor(101))) void TakeSharedUnwinder() {
    g_shared = GetModuleHandleA("libgcc_s_dw2-1.dll");
    if (g_shared == nullptr) return;
    Take(&g__Unwind_RaiseException, "_Unwind_RaiseException");
    Take(&g__Unwind_Resume, "_Unwind_Resume");
    Take(&g__Unwind_Resume_or_Rethrow, "_Unwind_Resume_or_Rethrow");
    Take(&g__Unwind_DeleteException, "_Unwind_DeleteException");
    Take(&g__Unwind_ForcedUnwind, "_Unwind_ForcedUnwind");
    Take(&g__Unwind_Backtrace, "_Unwind_Backtrace");
    Take(&g__Unwind_GetGR, "_Unwind_GetGR");
    Take(&g__Unwind_SetGR, "_Unwind_SetGR");
    Take(&g__Unwind_GetIP, "_Unwind_GetIP");
    Take(&g__Unwind_GetIPInfo, "_Unwind_GetIPInfo");
    Take(&g__Unwind_SetIP, "_Unwind_SetIP");
    Take(&g__Unwind_GetCFA, "_Unwind_GetCFA");
    Take(&g__Unwind_GetLanguageSpecificData, "_Unwind_GetLanguageSpecificData");
    Take(&g__Unwind_GetRegionStart, "_Unwind_GetRegionStart");
    Take(&g__Unwind_GetDataRelBase, "_Unwind_GetDataRelBase");
    Take(&g__Unwind_GetTextRelBase, "_Unwind_GetTextRelBase");
    Take(&g__Unwind_FindEnclosingFunction, "_Unwind_FindEnclosingFunction");
}

}  // namespace
