// result_handler.h: the host's C result handler: where it is kept and how a decoded sign result
// reaches it.
#pragma once

#include "result/sign_result.h"
#include "vlqx7310.h"

/// Stores the C handler and its context as one pair; waits for a handler call in progress, so
/// that a host that replaced or removed its handler knows it no longer runs.
void StoreResultHandler(VlqxResultHandler handler, void* context);

/// Where a sign result goes, read once before it is decoded (a host thread may change it
/// meanwhile): the host's C++ callback when one is set, else the C handler when one is stored.
struct ResultDestination {
    SignResultCallback callback;
    bool handler;
    bool queue;  // kept for the host to take on its own thread, before callback and handler
    bool None() const { return callback == nullptr && !handler && !queue; }
};
ResultDestination CurrentResultDestination();

/// Hands the result to the destination: the queue, the callback, or the C handler then stored (if one
/// still is) with arrays of the result's texts, under the lock StoreResultHandler takes.
void DeliverSignResult(const ResultDestination& to, SignResult& result);

/// For a child made by fork(): no handler, and a lock that no thread of the parent holds.
/// Stores values only, as a fork handler may.
void ForgetResultHandlerInForkedChild();
