// c_api.cpp: the C interface's own functions: a session opened with a C result handler and a
// companion found beside the library, the same session through pointers and 32-bit values in
// the Windows API convention, the texts of the codes, and where the trace lines go.
#include <exception>
#include <mutex>

#include "api/open_session.h"
#include "launch/launch.h"
#include "result/result_handler.h"
#include "session/guard.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "text/utf.h"
#include "vlqx7310.h"
#include "wire/protocol.h"

namespace {

struct CodeText {
    std::int32_t code;
    const VlqxChar* text;
};

const CodeText kCodeTexts[] = {
    {RC_OK, VLQX_TEXT("success")},
    {RC_NOT_INITIALIZED, VLQX_TEXT("no session is open")},
    {RC_ALREADY_INITIALIZED, VLQX_TEXT("a session is already open")},
    {RC_WRAPPER_STATE,
     VLQX_TEXT("companion state: when opening, a companion is already running or its program "
               "(Velsig_WPF_Wrapper.exe) could not be started; otherwise the companion "
               "is not running")},
    {RC_BUSY,
     VLQX_TEXT("busy: another call is talking to the companion, a signing session is still "
               "pending, or the library's window does not exist")},
    {RC_NO_REPLY, VLQX_TEXT("no reply: the companion closed, went away or did not answer in time")},
    {RC_IN_CALLBACK,
     VLQX_TEXT("called from inside a result handler or callback (the library's message thread); "
               "nothing was done")},
    {RC_BAD_ARGUMENT, VLQX_TEXT("bad argument: a null pointer or a size the call cannot use")},
    {RC_TRUNCATED, VLQX_TEXT("the text did not fit in the buffer; its start is there")},
    {RC_NO_MEMORY, VLQX_TEXT("not enough memory: the library could not get the memory the call "
                             "needs; nothing was done")},
    {RC_NO_RESULT, VLQX_TEXT("no sign result is queued (none came within the wait)")},
    {101, VLQX_TEXT("the companion: the pad is not available")},
    {102, VLQX_TEXT("the companion: the logo file was not found")},
    {103, VLQX_TEXT("the companion: a signing session is already running")},
};

const VlqxChar* const kOtherCode = VLQX_TEXT("a code of the companion's own");

// The outcomes the product's companion gives a signing (its result's "ErrorCode").
const CodeText kOutcomeTexts[] = {
    {0, VLQX_TEXT("signed")},
    {1, VLQX_TEXT("cancelled by the signer")},
    {2, VLQX_TEXT("aborted by the host")},
    {3, VLQX_TEXT("nothing signed: no ink inside the image")},
    {4, VLQX_TEXT("pad failure: the pad or its pen samples could not be read")},
    {5, VLQX_TEXT("output failure: no usable output folder, or a file could not be written")},
    {6, VLQX_TEXT("invalid parameters: size or ink width out of range")},
    {RC_OUTCOME_OUT_OF_RANGE,
     VLQX_TEXT("unknown: the companion's outcome code did not fit 32 bits; not signed")},
};

const VlqxChar* const kOtherOutcome = VLQX_TEXT("a signing outcome of the companion's own");

const VlqxChar* TextOf(const CodeText* table, std::size_t count, std::int32_t code,
                       const VlqxChar* other) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].text;
    return other;
}

constexpr std::size_t kMaxFolderUnits = 32000;

std::mutex g_companionFolderLock;
VlqxString g_companionFolder;

struct OpenReceiver {
    VlqxResultHandler handler;
    void* context;
    VlqxString companion;
};

// Only an opening that goes ahead takes the live session's receiver away.
void StoreOpenReceiver(void* arg) {
    const OpenReceiver* receiver = static_cast<const OpenReceiver*>(arg);
    StoreSignCallback(nullptr);
    StoreResultHandler(receiver->handler, receiver->context);
    try {
        TraceLine("VLQX7310_Open companion=", Utf16ToUtf8(receiver->companion));
    } catch (const std::exception&) {
        TraceLine("VLQX7310_Open companion= (a path that is not UTF-16)");
    }
}

ResultCode ReadText(std::uint32_t command, VlqxChar* buffer, std::int32_t capacity) {
    if (buffer == nullptr || capacity < 1) return RC_BAD_ARGUMENT;
    VlqxString reply;
    ResultCode code = RequestReply(command, &reply);
    const std::size_t room = static_cast<std::size_t>(capacity) - 1;
    if (code == RC_OK && reply.size() > room) code = RC_TRUNCATED;
    buffer[reply.copy(buffer, room)] = 0;
    return code;
}

ResultCode Open(std::int32_t type, const VlqxChar* logoPath, VlqxResultHandler handler,
                void* context) {
    VlqxString folder;
    {
        std::lock_guard<std::mutex> lock(g_companionFolderLock);
        folder = g_companionFolder;
    }
    OpenReceiver receiver{handler, context, CompanionFileFor(folder)};
    // Right after a load the message thread is still making its window; on a loaded machine its
    // thread may take seconds to start, and under Wine a prefix's windows were seen to take 10 s
    // each. The wait ends as soon as the window is there, or at once when the thread has ended.
    constexpr std::uint32_t kWindowWaitMs = 30000;
    if (receiver.companion.empty()) {
        TraceLine("VLQX7310_Open the library's own file is unknown: no companion to start.");
        return RC_WRAPPER_STATE;
    }
    return OpenSession(
        type, logoPath,
        OpenWay{receiver.companion.c_str(), kWindowWaitMs, StoreOpenReceiver, &receiver});
}

ResultCode SetCompanionFolder(const VlqxChar* folder) {
    VlqxString copy;
    for (std::size_t n = 0; folder != nullptr && folder[n] != 0; ++n) {
        if (n + 1 >= kMaxFolderUnits) return RC_BAD_ARGUMENT;
        copy.push_back(folder[n]);
    }
    std::lock_guard<std::mutex> lock(g_companionFolderLock);
    g_companionFolder.swap(copy);
    return RC_OK;
}

}  // namespace

extern "C" {

ResultCode VLQX7310_CALL VLQX7310_Open(std::int32_t type, const VlqxChar* logoPath,
                                       VlqxResultHandler handler, void* context) {
    return Guarded("VLQX7310_Open", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return Open(type, logoPath, handler, context); });
}

ResultCode VLQX7310_CALL VLQX7310_SetCompanionFolder(const VlqxChar* folder) {
    return Guarded("VLQX7310_SetCompanionFolder", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return SetCompanionFolder(folder); });
}

std::int32_t VLQX7310_CALL VLQX7310_IsReady() { return VLQX7310_Ready() ? 1 : 0; }

ResultCode VLQX7310_CALL VLQX7310_ReadVersion(VlqxChar* buffer, std::int32_t capacity) {
    return Guarded("VLQX7310_ReadVersion", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return ReadText(CMD_GET_VERSION, buffer, capacity); });
}

ResultCode VLQX7310_CALL VLQX7310_ReadSerial(VlqxChar* buffer, std::int32_t capacity) {
    return Guarded("VLQX7310_ReadSerial", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return ReadText(CMD_GET_SERIAL, buffer, capacity); });
}

ResultCode VLQX7310_CALL VLQX7310_Sign(const SignParamBlock* params) {
    if (params == nullptr) return RC_BAD_ARGUMENT;
    return VLQX7310_StartSign(*params);
}

ResultCode VLQX7310_CALL VLQX7310_SetLogo(const VlqxChar* logoPath) {
    return VLQX7310_SetLogoImage(logoPath);
}

ResultCode VLQX7310_CALL VLQX7310_AbortSign() { return VLQX7310_Abort(); }

ResultCode VLQX7310_CALL VLQX7310_Close() { return VLQX7310_UnInitial(); }

const VlqxChar* VLQX7310_CALL VLQX7310_ResultText(std::int32_t code) {
    const VlqxChar* options = SignOptionsCodeText(code);
    if (options != nullptr) return options;
    return TextOf(kCodeTexts, sizeof kCodeTexts / sizeof kCodeTexts[0], code, kOtherCode);
}

const VlqxChar* VLQX7310_CALL VLQX7310_OutcomeText(std::int32_t outcome) {
    return TextOf(kOutcomeTexts, sizeof kOutcomeTexts / sizeof kOutcomeTexts[0], outcome,
                  kOtherOutcome);
}

std::int32_t VLQX7310_CALL VLQX7310_SetTrace(std::int32_t mode, VlqxTraceHandler handler,
                                             void* context) {
    return Guarded("VLQX7310_SetTrace", 0, 0,
                   [&] { return SetTraceSink(mode, handler, context) ? 1 : 0; });
}

}  // extern "C"
