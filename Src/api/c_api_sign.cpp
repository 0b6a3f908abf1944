// c_api_sign.cpp: a signing started with options. The options and every key file they name are
// checked here, so that a bad key is reported before the companion opens a window; the
// companion checks them again, as it reads them itself. The document is hashed here only: the
// companion gets its digest.
#include <cstring>
#include <vector>

#include "api/open_session.h"
#include "evidence/status.h"
#include "session/guard.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "vlqx7310.h"
#include "wire/protocol.h"
#include "wire/sign_options.h"

namespace {

struct OptionsRequest {
    PlatCopyData record;
    bool refused = false;  // delivered, but the companion does not take the kind
};

// A companion that does not know the kind lets its window procedure's default 0 through; ours
// returns 1. Not delivered, so the rendezvous ends at once instead of waiting for a code.
bool SendOptionsRequest(const void* context) {
    OptionsRequest* request = static_cast<OptionsRequest*>(const_cast<void*>(context));
    PlatResult answer = 0;
    if (!SendCopyDataFor(&request->record, &answer)) return false;
    request->refused = answer == 0;
    return !request->refused;
}

}  // namespace

const VlqxChar* SignOptionsCodeText(ResultCode code) {
    switch (code) {
        case RC_OPTIONS_UNKNOWN:
            return VLQX_TEXT("the companion does not take signing options (an older companion)");
        case RC_BAD_OPTIONS:
            return VLQX_TEXT(
                "signing options: the record or one of its fields is unusable (its "
                "size, the digest's algorithm or length, a signing key without a "
                "document, a text that is not UTF-16)");
        case RC_DOCUMENT_UNREADABLE:
            return VLQX_TEXT("signing options: the document file cannot be read");
        case RC_KEY_MISSING:
            return VLQX_TEXT("signing options: a key file does not exist or cannot be read");
        case RC_KEY_WRONG_TYPE:
            return VLQX_TEXT("signing options: a key file holds another kind of key (a minisign "
                             "secret key and age1... recipients are needed)");
        case RC_KEY_WRONG_LENGTH:
            return VLQX_TEXT("signing options: a key in a key file has the wrong length");
        case RC_KEY_UNUSABLE:
            return VLQX_TEXT("signing options: a key file is badly encoded, fails its checksum "
                             "or is password-protected");
        case 104:
            return VLQX_TEXT("the companion: the signing options or their key files are "
                             "unusable");
        default:
            return nullptr;
    }
}

namespace {

ResultCode StartSignWith(const SignParamBlock* params, const VlqxSignOptions* options) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    if (params == nullptr) return RC_BAD_ARGUMENT;
    if (options == nullptr) return VLQX7310_StartSign(*params);
    VlqxSignOptions normal;
    if (!NormalizeSignOptions(options, &normal)) {
        TraceLine("Signing options refused: the record is smaller than its size field.");
        return RC_BAD_OPTIONS;
    }
    SignRequestOptions resolved;
    std::string why;
    const ResultCode checked = CheckSignOptions(normal, &resolved, &why);
    if (checked != RC_OK) {
        TraceLine("Signing options refused: ", why);
        return checked;
    }
    CarryDigest(resolved, &normal);
    std::vector<std::uint8_t> payload = PackSignRequest(*params, normal);
    OptionsRequest request;
    request.record = PlatCopyData{CD_START_SIGN_EX, static_cast<std::uint32_t>(payload.size()),
                                  payload.data()};
    ResultCode code = StartSignRequest(SendOptionsRequest, &request);
    if (request.refused) {
        TraceLine("The companion does not take signing options.");
        code = RC_OPTIONS_UNKNOWN;
    }
    evidence::Wipe(payload.data(), payload.size());
    evidence::Wipe(&normal, sizeof normal);
    return code;
}

}  // namespace

extern "C" {

// A lone surrogate in a field is refused by the options' check itself, naming the field; the
// guard's RC_BAD_OPTIONS is for what that check did not foresee.
ResultCode VLQX7310_CALL VLQX7310_StartSignWith(const SignParamBlock* params,
                                                const VlqxSignOptions* options) {
    return Guarded("VLQX7310_StartSignWith", RC_BAD_OPTIONS, RC_NO_MEMORY,
                   [&] { return StartSignWith(params, options); });
}

}  // extern "C"
