// The time-stamp request's bytes, the response's reading, and the companion's HTTP exchange
// over a NetExchange that answers as an authority would (or would not).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/timestamp_client.h"
#include "platform/companion_ops.h"
#include "timestamp_fetch.h"
#include "tsa/tsa.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// Derived by hand: TimeStampReq ::= SEQUENCE { version 1, messageImprint SEQUENCE {
// AlgorithmIdentifier {sha256, NULL}, OCTET STRING digest }, nonce INTEGER, certReq TRUE }.
TEST(TimestampRequest, IsTheDerOfTheFixedStructure) {
    const std::string digest(32, '\xaa');
    const std::string head =
        Bytes({0x30, 0x43, 0x02, 0x01, 0x01, 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
               0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20});
    EXPECT_EQ(tsa::Request(digest, Bytes({1, 2, 3, 4, 5, 6, 7, 8})),
              head + digest + Bytes({0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x01, 0xff}));
    // A nonce with its top bit set stays positive: one zero byte before it.
    std::string high = tsa::Request(digest, Bytes({0x80, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(high.substr(0, 2), Bytes({0x30, 0x44}));
    EXPECT_EQ(high.substr(2 + 3 + 51, 11), Bytes({0x02, 0x09, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(tsa::Request(std::string(31, 'a'), std::string(8, 'n')), "");
}

TEST(TimestampResponse, TakesTheTokenOfAGrantedResponseOnly) {
    const std::string token = Bytes({0x30, 0x03, 0x06, 0x01, 0x2a});
    struct Case {
        const char* name;
        std::string response;
        const char* why;  // null: the token is taken
    };
    const Case cases[] = {
        {"granted", Bytes({0x30, 0x0a, 0x30, 0x03, 0x02, 0x01, 0x00}) + token, nullptr},
        {"granted with mods", Bytes({0x30, 0x0a, 0x30, 0x03, 0x02, 0x01, 0x01}) + token, nullptr},
        {"rejection", Bytes({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02}), "refused: status 2"},
        {"granted without a token", Bytes({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00}),
         "holds no token"},
        {"bytes after it", Bytes({0x30, 0x0a, 0x30, 0x03, 0x02, 0x01, 0x00}) + token + "x",
         "not a time-stamp response"},
        {"a length past the end", Bytes({0x30, 0x7f, 0x30, 0x03, 0x02, 0x01, 0x00}) + token,
         "not a time-stamp response"},
        {"an HTML page", "<html>busy</html>", "not a time-stamp response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got, why;
        const bool ok = tsa::TokenOf(c.response, &got, &why);
        EXPECT_EQ(ok, c.why == nullptr) << why;
        if (c.why) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        } else {
            EXPECT_EQ(got, token);
        }
    }
}

TEST(TimestampUrl, TakesPlainHttpAddressesOnly) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/tsa", true, "127.0.0.1", 8080, "/tsa"},
        {"http://tsa.example", true, "tsa.example", 80, "/"},
        {"http://tsa.example/a/b?x=1", true, "tsa.example", 80, "/a/b?x=1"},
        {"https://tsa.example/", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://tsa.example:0/", false},
        {"http://tsa.example:65536/", false},
        {"http://tsa.example:80x/", false},
        {"http://user@tsa.example/", false},
        {"http://tsa.example/a b", false},
        {"http://tsa.example/a\r\nHost: other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        net::HttpUrl u;
        ASSERT_EQ(net::ParseHttpUrl(c.url, &u), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
}

// What the fake authority was sent and answers.
std::string g_sent;
std::string g_answer;
bool g_reachable = true;

bool FakeExchange(const char* host, std::uint16_t port, const void* data, std::size_t n, char* buf,
                  std::size_t cap, std::size_t* got, std::uint32_t) {
    g_sent = std::string(host) + ":" + std::to_string(port) + " " +
             std::string(static_cast<const char*>(data), n);
    *got = 0;
    if (!g_reachable || g_answer.size() > cap) return false;
    std::memcpy(buf, g_answer.data(), g_answer.size());
    *got = g_answer.size();
    return true;
}

class TimestampHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_platCompanion;
        g_platCompanion.NetExchange = &FakeExchange;
        g_reachable = true;
    }
    void TearDown() override { g_platCompanion = saved_; }
    PlatformCompanion saved_;
};

TEST_F(TimestampHttp, PostsTheQueryAndTakesOnlyA200Answer) {
    net::HttpUrl url;
    ASSERT_TRUE(net::ParseHttpUrl("http://127.0.0.1:3180/tsa", &url));
    const std::string body("\x30\x03\x02\x01\x01", 5);
    struct Case {
        const char* name;
        std::string answer;
        bool reachable;
        const char* why;  // null: the body is taken
    };
    const Case cases[] = {
        {"200", "HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n\r\nDER", true,
         nullptr},
        {"500", "HTTP/1.0 500 Internal error\r\n\r\noops", true, "answered HTTP/1.0 500"},
        {"no end of headers", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n", true, "answered"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, "answered"},
        {"unreachable", "", false, "no answer from 127.0.0.1:3180"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_answer = c.answer;
        g_reachable = c.reachable;
        std::string reply, why;
        const bool ok = net::HttpPost(url, "application/timestamp-query", body, &reply, &why);
        EXPECT_EQ(ok, c.why == nullptr) << why;
        if (c.why) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        } else {
            EXPECT_EQ(reply, "DER");
        }
    }
    EXPECT_EQ(g_sent,
              "127.0.0.1:3180 POST /tsa HTTP/1.0\r\nHost: 127.0.0.1\r\n"
              "Content-Type: application/timestamp-query\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\n" +
                  body);
}

// An authority's answer that is not a granted token over the signature is not kept.
TEST_F(TimestampHttp, KeepsNoAnswerButAGrantedTokenOverTheSignature) {
    const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        const char* why;
    };
    const Case cases[] = {
        {"a rejection", Bytes({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02}), "status 2"},
        {"a token that is no SignedData",
         Bytes({0x30, 0x0a, 0x30, 0x03, 0x02, 0x01, 0x00, 0x30, 0x03, 0x06, 0x01, 0x2a}),
         "not a SignedData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_answer = header + c.body;
        std::string tsr, why;
        EXPECT_FALSE(companion::FetchTimestamp("http://tsa.example/", "signature", &tsr, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(tsr, "");
    }
    std::string tsr, why;
    EXPECT_FALSE(companion::FetchTimestamp("https://tsa.example/", "signature", &tsr, &why));
}

}  // namespace
