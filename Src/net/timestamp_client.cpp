// timestamp_client.cpp: the time-stamp request's trip to the authority and back.
#include "net/timestamp_client.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "evidence/crypto.h"
#include "platform/companion_ops.h"
#include "tsa/tsa.h"
#include "tsa/tstinfo.h"

namespace net {
namespace {

// A token with the authority's certificate is a few kilobytes; its chain some more.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr std::uint32_t kExchangeMs = 10000;

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

}  // namespace

bool ParseHttpUrl(const std::string& url, HttpUrl* out) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    const std::size_t hostStart = scheme.size();
    const std::size_t slash = url.find('/', hostStart);
    const std::string authority = url.substr(hostStart, slash - hostStart);
    HttpUrl u;
    u.path = slash == std::string::npos ? "/" : url.substr(slash);
    const std::size_t colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (u.host.empty()) return false;
    for (char c : u.host)
        if (!HostChar(c)) return false;
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long p = std::strtol(port.c_str(), nullptr, 10);
        if (p < 1 || p > 65535) return false;
        u.port = static_cast<std::uint16_t>(p);
    }
    // The path goes on the request line as it is: no space, no control character.
    for (char c : u.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    *out = u;
    return true;
}

bool HttpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
              std::string* reply, std::string* why) {
    // HTTP/1.0: the server closes after its answer, so its end needs no chunk decoding.
    const std::string request = "POST " + url.path + " HTTP/1.0\r\nHost: " + url.host + "\r\n" +
                                "Content-Type: " + contentType + "\r\n" +
                                "Content-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    std::vector<char> buf(kMaxAnswerBytes);
    std::size_t got = 0;
    if (!g_platCompanion.NetExchange(url.host.c_str(), url.port, request.data(), request.size(),
                                     buf.data(), buf.size(), &got, kExchangeMs)) {
        *why = "no answer from " + url.host + ":" + std::to_string(url.port) +
               " (unreachable, too slow or over " + std::to_string(kMaxAnswerBytes) + " bytes)";
        return false;
    }
    const std::string answer(buf.data(), got);
    const std::size_t end = answer.find("\r\n\r\n");
    const std::size_t space = answer.find(' ');
    if (end == std::string::npos || answer.compare(0, 5, "HTTP/") != 0 || space > end ||
        answer.compare(space + 1, 3, "200") != 0) {
        *why = "the authority answered " +
               answer.substr(0, std::min(answer.find('\r'), std::size_t(60)));
        return false;
    }
    *reply = answer.substr(end + 4);
    return true;
}

bool FetchToken(const std::string& url, const std::string& digest, std::string* response,
                std::string* token, std::string* why) {
    HttpUrl u;
    if (!ParseHttpUrl(url, &u)) {
        *why = "not an http:// address";
        return false;
    }
    std::string nonce(8, '\0');
    evidence::RandomBytes(&nonce[0], nonce.size());
    const std::string request = tsa::Request(digest, nonce);
    if (request.empty()) {
        *why = "the request could not be built";
        return false;
    }
    std::string reply;
    if (!HttpPost(u, "application/timestamp-query", request, &reply, why)) return false;
    tsa::TstInfo info;
    if (!tsa::TokenOf(reply, token, why) || !tsa::ReadTstInfo(*token, &info, why)) return false;
    // A token over something else is not kept: it would stand beside the signature as if it
    // stamped it.
    if (info.digest != digest) {
        *why = "the authority stamped another digest";
        return false;
    }
    // An answer to another request (replayed, or another client's) carries another nonce.
    auto trim = [](std::string s) {
        return s.erase(0, std::min(s.find_first_not_of('\0'), s.size()));
    };
    if (trim(info.nonce) != trim(nonce)) {
        *why = "the authority's answer carries another nonce";
        return false;
    }
    if (response != nullptr) *response = reply;
    return true;
}

}  // namespace net
