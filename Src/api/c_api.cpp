// c_api.cpp: the C interface's own functions: a session opened with a C result handler, the
// result codes' texts, and where the trace lines go.
#include "api/open_session.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "vlqx7310.h"

namespace {

struct CodeText {
    ResultCode code;
    const VlqxChar* text;
};

const CodeText kCodeTexts[] = {
    {RC_OK, VLQX_TEXT("success")},
    {RC_NOT_INITIALIZED, VLQX_TEXT("no session is open")},
    {RC_ALREADY_INITIALIZED, VLQX_TEXT("a session is already open")},
    {RC_WRAPPER_STATE,
     VLQX_TEXT("companion state: when opening, a companion is already running or its program "
               "(Wrapper/Velsig_WPF_Wrapper.exe) could not be started; otherwise the companion "
               "is not running")},
    {RC_BUSY,
     VLQX_TEXT("busy: another call is talking to the companion, a signing session is still "
               "pending, or the library's window does not exist")},
    {RC_NO_REPLY, VLQX_TEXT("no reply: the companion closed, went away or did not answer in time")},
    {101, VLQX_TEXT("the companion: the pad is not available")},
    {102, VLQX_TEXT("the companion: the logo file was not found")},
    {103, VLQX_TEXT("the companion: a signing session is already running")},
};

const VlqxChar* const kOtherCode = VLQX_TEXT("a code of the companion's own");

}  // namespace

extern "C" {

ResultCode VLQX7310_CALL VLQX7310_Open(std::int32_t type, const VlqxChar* logoPath,
                                       VlqxResultHandler handler, void* context) {
    g_pfnSignResult.store(nullptr, std::memory_order_release);
    StoreResultHandler(handler, context);
    return OpenSession(type, logoPath);
}

const VlqxChar* VLQX7310_CALL VLQX7310_ResultText(std::int32_t code) {
    for (const CodeText& entry : kCodeTexts)
        if (entry.code == code) return entry.text;
    const VlqxChar* options = SignOptionsCodeText(code);
    return options != nullptr ? options : kOtherCode;
}

std::int32_t VLQX7310_CALL VLQX7310_SetTrace(std::int32_t mode, VlqxTraceHandler handler,
                                             void* context) {
    return SetTraceSink(mode, handler, context) ? 1 : 0;
}

}  // extern "C"
