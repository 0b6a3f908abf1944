// status.cpp: code names and the wipe.
#include "evidence/status.h"

namespace evidence {

const char* CodeName(Code code) {
    switch (code) {
        case Code::kOk:
            return "ok";
        case Code::kFileMissing:
            return "file missing";
        case Code::kFileUnreadable:
            return "file unreadable";
        case Code::kFileUnwritable:
            return "file unwritable";
        case Code::kWrongKeyType:
            return "wrong key type";
        case Code::kWrongKeyLength:
            return "wrong key length";
        case Code::kBadEncoding:
            return "bad encoding";
        case Code::kBadChecksum:
            return "bad checksum";
        case Code::kKeyEncrypted:
            return "key encrypted";
        case Code::kKeyMismatch:
            return "key mismatch";
        case Code::kBadSignature:
            return "bad signature";
        case Code::kBadEnvelope:
            return "bad envelope";
        case Code::kBadManifest:
            return "bad manifest";
        case Code::kBadJson:
            return "bad json";
        case Code::kDigestMismatch:
            return "digest mismatch";
        case Code::kBadArgument:
            return "bad argument";
        case Code::kCryptoFailure:
            return "crypto failure";
    }
    return "unknown";
}

void Wipe(void* data, std::size_t n) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (n--) *p++ = 0;
}

}  // namespace evidence
