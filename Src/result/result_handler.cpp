// result_handler.cpp: where a sign result goes: the host's C++ callback, or the C handler, kept
// with its context under one lock, which receives the result as arrays of the texts it holds.
#include "result/result_handler.h"
#include "result/result_queue.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "session/session_state.h"

namespace {

// The alternative to the C++ callback (SignCallback). Stored, read and called under
// g_resultHandlerLock; recursive, since the handler runs on the thread that holds it.
VlqxResultHandler g_pfnResultHandler = nullptr;
void* g_pResultContext = nullptr;
std::recursive_mutex g_resultHandlerLock;

// One pointer per text and a null after the last, so that an empty list is no null array.
std::vector<const VlqxChar*> TextArray(const std::vector<VlqxString>& texts) {
    std::vector<const VlqxChar*> array;
    array.reserve(texts.size() + 1);
    for (const VlqxString& text : texts) array.push_back(text.c_str());
    array.push_back(nullptr);
    return array;
}

}  // namespace

void StoreResultHandler(VlqxResultHandler handler, void* context) {
    std::lock_guard<std::recursive_mutex> lock(g_resultHandlerLock);
    g_pfnResultHandler = handler;
    g_pResultContext = context;
}

namespace {

bool ResultHandlerStored() {
    std::lock_guard<std::recursive_mutex> lock(g_resultHandlerLock);
    return g_pfnResultHandler != nullptr;
}

void CallResultHandler(const SignResult& result) {
    const std::vector<const VlqxChar*> files = TextArray(result.ImageFile);
    const std::vector<const VlqxChar*> data = TextArray(result.ImageData);
    std::lock_guard<std::recursive_mutex> lock(g_resultHandlerLock);
    if (g_pfnResultHandler == nullptr) return;
    g_pfnResultHandler(g_pResultContext, result.ErrorCode, &result.SessionId, files.data(),
                       static_cast<std::uint32_t>(result.ImageFile.size()), data.data(),
                       static_cast<std::uint32_t>(result.ImageData.size()));
}

}  // namespace

ResultDestination CurrentResultDestination() {
    // Read once: a host thread may clear the callback while the text is decoded.
    const SignResultCallback callback = SignCallback();
    return ResultDestination{callback, callback == nullptr && ResultHandlerStored(),
                             ResultsQueued()};
}

void DeliverSignResult(const ResultDestination& to, SignResult& result) {
    if (to.queue)
        QueueResult(std::move(result));
    else if (to.callback != nullptr)
        to.callback(result.ErrorCode, result.SessionId, std::move(result.ImageFile),
                    std::move(result.ImageData));
    else if (to.handler)
        CallResultHandler(result);
}

void ForgetResultHandlerInForkedChild() {
    // A handler call in progress on the parent's message thread left the lock held, and that
    // thread does not exist here.
    new (&g_resultHandlerLock) std::recursive_mutex();
    g_pfnResultHandler = nullptr;
    g_pResultContext = nullptr;
}
