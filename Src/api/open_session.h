// open_session.h: the opening of a session that VLQX7310_Initial and VLQX7310_Open share.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "vlqx7310.h"

/// Opens a session once the caller has stored its callback or handler: the tests of
/// VLQX7310_Initial in their order, the companion's start, and the session's state.
ResultCode OpenSession(std::int32_t type, const VlqxChar* logoPath);

/// Hands a copy-data request to the companion, bounded by the request limit; *result is what
/// its window procedure returned.
bool SendCopyDataFor(const PlatCopyData* record, PlatResult* result);

/// A start of signing: the tests of VLQX7310_StartSign in their order, then deliver(context)
/// through the request rendezvous, waiting for the start code.
ResultCode StartSignRequest(bool (*deliver)(const void* context), const void* context);

/// The text of a signing options code (27 to 33, the companion's 104); null for any other.
const VlqxChar* SignOptionsCodeText(ResultCode code);
