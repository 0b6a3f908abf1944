// result_handler.h: handing a decoded sign result to the host's C result handler.
#pragma once

#include "result/sign_result.h"

/// True when a C result handler is stored.
bool ResultHandlerStored();

/// Calls the stored C handler, if one is stored, with arrays of the result's texts; the
/// handler runs under g_resultHandlerLock.
void CallResultHandler(const SignResult& result);
