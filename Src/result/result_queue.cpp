// result_queue.cpp: the queue of sign results the host takes on its own thread; filled on the
// message thread, emptied by the host under one lock.
#include "result/result_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "session/trace.h"

namespace {

std::mutex g_queueLock;
std::condition_variable g_queueFilled;
std::deque<SignResult> g_queue;
bool g_queueOn = false;
PlatWnd g_resultWindow = nullptr;
std::uint32_t g_resultMessage = 0;

std::size_t UnitsOf(const SignResult& result) {
    std::size_t units = 0;
    for (const VlqxString& text : result.ImageFile) units += text.size() + 1;
    for (const VlqxString& text : result.ImageData) units += text.size() + 1;
    return units;
}

// Texts one after the other, each with its NUL; as much as fits, and a NUL at the end of the
// buffer whatever fitted.
void CopyTexts(const SignResult& result, VlqxChar* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    std::size_t at = 0;
    auto put = [&](const VlqxString& text) {
        for (VlqxChar unit : text) {
            if (at + 1 >= capacity) return;
            buffer[at++] = unit;
        }
        if (at + 1 < capacity) buffer[at++] = 0;
    };
    for (const VlqxString& text : result.ImageFile) put(text);
    for (const VlqxString& text : result.ImageData) put(text);
    buffer[at < capacity ? at : capacity - 1] = 0;
}

}  // namespace

void QueueResults(bool on) {
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queueOn = on;
    if (!on) {
        g_resultWindow = nullptr;
        g_resultMessage = 0;
    }
}

void SetResultWindow(PlatWnd window, std::uint32_t message) {
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queueOn = true;
    g_resultWindow = window;
    g_resultMessage = message;
}

bool ResultsQueued() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    return g_queueOn;
}

bool ResultQueueFull() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    return g_queueOn && g_queue.size() >= kMaxQueuedResults;
}

void QueueResult(SignResult result) {
    PlatWnd window = nullptr;
    std::uint32_t message = 0;
    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        g_queue.push_back(std::move(result));
        queued = g_queue.size();
        window = g_resultWindow;
        message = g_resultMessage;
    }
    g_queueFilled.notify_all();
    TraceLine("QueueResult() results queued=", static_cast<std::int64_t>(queued));
    // Posted outside the lock: the host may take the result before the post returns.
    if (window != nullptr && !g_platWindows.Post(window, message, 0, 0))
        TraceLine("QueueResult() the host's window took no notice; the result stays queued.");
}

ResultCode TakeResult(std::uint32_t timeoutMs, VlqxTakenResult* taken, VlqxChar* buffer,
                      std::int32_t capacity) {
    if (taken == nullptr || capacity < 0 || (buffer == nullptr && capacity > 0))
        return RC_BAD_ARGUMENT;
    std::unique_lock<std::mutex> lock(g_queueLock);
    if (!g_queueFilled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [] { return !g_queue.empty(); }))
        return RC_NO_RESULT;
    const SignResult& front = g_queue.front();
    const std::size_t units = UnitsOf(front);
    taken->outcome = front.ErrorCode;
    taken->session = front.SessionId;
    taken->fileCount = static_cast<std::uint32_t>(front.ImageFile.size());
    taken->dataCount = static_cast<std::uint32_t>(front.ImageData.size());
    taken->needed = static_cast<std::int32_t>(units + 1);
    CopyTexts(front, buffer, static_cast<std::size_t>(capacity));
    // A result that does not fit stays first, for a call with a larger buffer.
    if (units + 1 > static_cast<std::size_t>(capacity)) return RC_TRUNCATED;
    g_queue.pop_front();
    return RC_OK;
}

void ForgetResultQueueInForkedChild() {
    new (&g_queueLock) std::mutex();
    new (&g_queueFilled) std::condition_variable();
    new (&g_queue) std::deque<SignResult>();
    g_queueOn = false;
    g_resultWindow = nullptr;
    g_resultMessage = 0;
}
