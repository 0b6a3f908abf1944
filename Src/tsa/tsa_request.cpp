// tsa_request.cpp: the time-stamp request, built with libksba's DER builder, and the token
// taken out of the authority's response.
#include <ksba.h>

#include "tsa/der.h"
#include "tsa/tsa.h"

namespace tsa {

std::string Request(const std::string& digest, const std::string& nonce) {
    if (digest.size() != 32 || nonce.size() != 8) return {};
    ksba_der_t d = ksba_der_builder_new(0);
    if (!d) return {};
    const unsigned char version = 1, yes = 0xff;
    ksba_der_add_tag(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);
    ksba_der_add_int(d, &version, 1, 1);
    ksba_der_add_tag(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // messageImprint
    ksba_der_add_tag(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // hashAlgorithm
    ksba_der_add_oid(d, "2.16.840.1.101.3.4.2.1");
    ksba_der_add_ptr(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_NULL, nullptr, 0);
    ksba_der_add_end(d);
    ksba_der_add_val(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_OCTET_STRING, digest.data(), 32);
    ksba_der_add_end(d);
    ksba_der_add_int(d, nonce.data(), nonce.size(), 1);
    // certReq: the authority's certificate in the token, so that a reader can see who it was.
    ksba_der_add_val(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_BOOLEAN, &yes, 1);
    ksba_der_add_end(d);
    return Built(d);
}

bool TokenOf(const std::string& response, std::string* token, std::string* why) {
    // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken ContentInfo OPTIONAL }
    Der all = DerOf(response), resp, info, status, rest, tokenDer;
    unsigned char tag = 0;
    if (!Next(&all, &tag, &resp) || tag != 0x30 || all.n != 0 || !Next(&resp, &tag, &info) ||
        tag != 0x30 || !Next(&info, &tag, &status) || tag != 0x02 || status.n != 1) {
        *why = "not a time-stamp response";
        return false;
    }
    if (status.p[0] > 1) {
        *why = "the authority refused: status " + std::to_string(status.p[0]);
        return false;
    }
    if (!Next(&resp, &tag, &rest, &tokenDer) || tag != 0x30 || resp.n != 0) {
        *why = "the response holds no token";
        return false;
    }
    *token = Text(tokenDer);
    return true;
}

}  // namespace tsa
