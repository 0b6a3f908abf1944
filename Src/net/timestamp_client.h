// timestamp_client.h: asking a time-stamping authority (RFC 3161 over HTTP/1.0) for a token,
// over the platform's NetExchange; the companion's manifest stamps and the PDF signature's.
#pragma once

#include <cstdint>
#include <string>

namespace net {

struct HttpUrl {
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/";
};

/// "http://host[:port][/path]"; false for anything else (https included: not taken).
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

/// The body of a 200 answer to a POST of body with the content type; false with *why when the
/// exchange fails, the status is another or the answer is malformed or over its cap.
bool HttpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
              std::string* reply, std::string* why);

/// Asks the authority at url for a token over digest (SHA-256, 32 bytes): *response is its
/// whole answer (DER TimeStampResp), *token the granted token in it, whose imprint and nonce
/// are checked to be this request's; false with *why. response may be null.
bool FetchToken(const std::string& url, const std::string& digest, std::string* response,
                std::string* token, std::string* why);

}  // namespace net
