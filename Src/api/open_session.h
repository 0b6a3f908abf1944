// open_session.h: what the exported functions and the C interface's own share: the opening of
// a session, and a request for a text.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "vlqx7310.h"

/// How an opening differs between VLQX7310_Initial and VLQX7310_Open.
struct OpenWay {
    const VlqxChar* companionFile;  ///< the file to start
    std::uint32_t windowWaitMs;     ///< how long to wait for the library's window; 0: not at all
    /// Called once the opening has passed its tests for a session and the busy guard, before
    /// the probe: no refused opening reaches it. Null: nothing to do.
    void (*proceed)(void* arg);
    void* arg;
};

/// Opens a session: the tests of VLQX7310_Initial in their order, the companion's start, and
/// the session's state. A call on the message thread returns RC_IN_CALLBACK first of all.
ResultCode OpenSession(std::int32_t type, const VlqxChar* logoPath, const OpenWay& way);

/// A request for a text (CMD_GET_SERIAL, CMD_GET_VERSION): RC_OK with the reply in *reply, a
/// refusal's code, or RC_NO_REPLY with *reply empty when the wait ended without an answer.
ResultCode RequestReply(std::uint32_t command, VlqxString* reply);

/// Hands a copy-data request to the companion, bounded by the request limit; *result is what
/// its window procedure returned.
bool SendCopyDataFor(const PlatCopyData* record, PlatResult* result);

/// A start of signing: the tests of VLQX7310_StartSign in their order, then deliver(context)
/// through the request rendezvous, waiting for the start code.
ResultCode StartSignRequest(bool (*deliver)(const void* context), const void* context);

/// The text of a signing options code (27 to 33, the companion's 104); null for any other.
const VlqxChar* SignOptionsCodeText(ResultCode code);
