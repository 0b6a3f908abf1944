// result_handler.cpp: the C handler receives the result as arrays of the texts it holds.
#include "result/result_handler.h"

#include <mutex>
#include <vector>

#include "session/session_state.h"

namespace {

// One pointer per text and a null after the last, so that an empty list is no null array.
std::vector<const VlqxChar*> TextArray(const std::vector<VlqxString>& texts) {
    std::vector<const VlqxChar*> array;
    array.reserve(texts.size() + 1);
    for (const VlqxString& text : texts) array.push_back(text.c_str());
    array.push_back(nullptr);
    return array;
}

}  // namespace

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
