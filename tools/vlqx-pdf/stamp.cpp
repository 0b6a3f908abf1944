// stamp.cpp: the token's trip to the authority and its check against the request.
#include "stamp.h"

#include <gcrypt.h>

#include <algorithm>

#include "timestamp_fetch.h"
#include "tsa/tsa.h"
#include "tsa/tstinfo.h"

pdf::Stamper TimestampAuthority(const std::string& url) {
    return [url](const std::string& digest, std::string* token, std::string* why) {
        companion::HttpUrl u;
        if (!companion::ParseHttpUrl(url, &u)) {
            *why = "not an http:// URL: " + url;
            return false;
        }
        std::string nonce(8, '\0'), reply;
        gcry_create_nonce(&nonce[0], nonce.size());
        if (!companion::HttpPost(u, "application/timestamp-query", tsa::Request(digest, nonce),
                                 &reply, why) ||
            !tsa::TokenOf(reply, token, why))
            return false;
        tsa::TstInfo info;
        if (!tsa::ReadTstInfo(*token, &info, why)) return false;
        auto trimmed = [](std::string s) {
            return s.erase(0, std::min(s.find_first_not_of('\0'), s.size()));
        };
        if (info.digest != digest || info.nonce.empty() || trimmed(info.nonce) != trimmed(nonce)) {
            *why = "the authority's token stamps something else than was asked";
            return false;
        }
        return true;
    };
}
