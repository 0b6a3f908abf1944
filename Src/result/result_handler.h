// result_handler.h: the host's C result handler: where it is kept and how a decoded sign result
// reaches it.
#pragma once

#include "result/sign_result.h"
#include "vlqx7310.h"

/// Stores the C handler and its context as one pair; waits for a handler call in progress, so
/// that a host that replaced or removed its handler knows it no longer runs.
void StoreResultHandler(VlqxResultHandler handler, void* context);

/// True when a C result handler is stored.
bool ResultHandlerStored();

/// Calls the stored C handler, if one is stored, with arrays of the result's texts; the
/// handler runs under the lock StoreResultHandler takes.
void CallResultHandler(const SignResult& result);

/// For a child made by fork(): no handler, and a lock that no thread of the parent holds.
/// Stores values only, as a fork handler may.
void ForgetResultHandlerInForkedChild();
