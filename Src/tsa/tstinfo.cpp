// tstinfo.cpp: ContentInfo -> SignedData -> encapContentInfo -> TSTInfo, by hand.
#include "tsa/tstinfo.h"

#include "tsa/der.h"

namespace tsa {
namespace {

// 1.2.840.113549.1.7.2 and 1.2.840.113549.1.9.16.1.4, their OIDs' content bytes.
const char kSignedData[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02";
const char kTstInfo[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x01\x04";

bool Is(const Der& d, const char* oid, std::size_t n) { return Text(d) == std::string(oid, n); }

}  // namespace

bool ReadTstInfo(const std::string& token, TstInfo* info, std::string* why) {
    *why = "the token is not a SignedData of a TSTInfo";
    Der all = DerOf(token), ci, oid, explicit0, sd, skip, encap, eoid, econtent, octets;
    unsigned char tag = 0;
    if (!Next(&all, &tag, &ci) || tag != 0x30 || !Next(&ci, &tag, &oid) || tag != 0x06 ||
        !Is(oid, kSignedData, sizeof kSignedData - 1) || !Next(&ci, &tag, &explicit0) ||
        tag != 0xa0 || !Next(&explicit0, &tag, &sd) || tag != 0x30 || !Next(&sd, &tag, &skip) ||
        tag != 0x02 ||                             // version
        !Next(&sd, &tag, &skip) || tag != 0x31 ||  // digestAlgorithms
        !Next(&sd, &tag, &encap) || tag != 0x30 || !Next(&encap, &tag, &eoid) || tag != 0x06 ||
        !Is(eoid, kTstInfo, sizeof kTstInfo - 1) || !Next(&encap, &tag, &econtent) || tag != 0xa0 ||
        !Next(&econtent, &tag, &octets) || tag != 0x04)
        return false;
    info->content = Text(octets);

    *why = "the TSTInfo is malformed";
    Der tst = octets, body, version, policy, imprint, alg, algOid, digest, serial, time, field;
    if (!Next(&tst, &tag, &body) || tag != 0x30 || tst.n != 0 || !Next(&body, &tag, &version) ||
        tag != 0x02 || Text(version) != std::string("\x01", 1) || !Next(&body, &tag, &policy) ||
        tag != 0x06 || !Next(&body, &tag, &imprint) || tag != 0x30 || !Next(&imprint, &tag, &alg) ||
        tag != 0x30 || !Next(&alg, &tag, &algOid) || tag != 0x06 ||
        !Next(&imprint, &tag, &digest) || tag != 0x04 || !Next(&body, &tag, &serial) ||
        tag != 0x02 || !Next(&body, &tag, &time) || tag != 0x18)
        return false;
    info->hashOid = Text(algOid);
    info->digest = Text(digest);
    info->genTime = Text(time);
    info->nonce.clear();
    // accuracy, ordering, nonce, tsa, extensions: only the nonce is wanted.
    while (Next(&body, &tag, &field))
        if (tag == 0x02) info->nonce = Text(field);
    why->clear();
    return true;
}

}  // namespace tsa
