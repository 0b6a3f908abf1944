// result_queue.h: sign results kept for the host to take on a thread of its own, instead of
// being handed to its callback on the library's message thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "result/sign_result.h"
#include "vlqx7310.h"

/// Results queued at most: a signing is refused while the queue is full, so that no result
/// needs to be dropped (one signing is pending at a time).
constexpr std::size_t kMaxQueuedResults = 16;

/// on: results are queued from now on; off: they go to the callback or handler again, and the
/// window is forgotten. Results already queued stay until taken.
void QueueResults(bool on);

/// Queues results and posts message to window for each one queued; a null window: no notices.
void SetResultWindow(PlatWnd window, std::uint32_t message);

/// True when results are queued instead of handed to the callback or handler.
bool ResultsQueued();

/// True when results are queued and the queue has no room for another.
bool ResultQueueFull();

/// Queues the result and posts the notice, on the message thread.
void QueueResult(SignResult result);

/// Copies the oldest queued result out (VLQX7310_TakeResult); waits up to timeoutMs for one.
ResultCode TakeResult(std::uint32_t timeoutMs, VlqxTakenResult* taken, VlqxChar* buffer,
                      std::int32_t capacity);

/// For a child made by fork(): an empty queue, off, with a lock no thread of the parent holds.
void ForgetResultQueueInForkedChild();
