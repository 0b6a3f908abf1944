// open_session.h: the opening of a session that VLQX7310_Initial and VLQX7310_Open share.
#pragma once

#include <cstdint>

#include "vlqx7310.h"

/// Opens a session once the caller has stored its callback or handler: the tests of
/// VLQX7310_Initial in their order, the companion's start, and the session's state.
ResultCode OpenSession(std::int32_t type, const VlqxChar* logoPath);
