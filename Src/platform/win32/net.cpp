// net.cpp: one bounded TCP exchange over Winsock, for the companion's time-stamping request.
// ops.h first: the table's names before the Windows headers (lean, so no winsock.h yet).
#include "platform/win32/ops.h"
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <chrono>
#include <cstdio>

namespace win32 {
namespace {

using Clock = std::chrono::steady_clock;

long Left(Clock::time_point deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<long>(ms) : 0;
}

bool WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
    const long ms = Left(deadline);
    if (ms == 0) return false;
    fd_set set, failed;
    FD_ZERO(&set);
    FD_ZERO(&failed);
    FD_SET(s, &set);
    FD_SET(s, &failed);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv);
    return r > 0 && FD_ISSET(s, &set);
}

SOCKET Connect(const addrinfo* a, Clock::time_point deadline) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
        (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ||
         (WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, true, deadline))))
        return s;
    closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace

bool NetExchange(const char* host, std::uint16_t port, const void* data, std::size_t n, char* buf,
                 std::size_t cap, std::size_t* got, std::uint32_t timeoutMs) {
    *got = 0;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    SOCKET s = INVALID_SOCKET;
    if (getaddrinfo(host, service, &hints, &found) == 0) {
        for (const addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next)
            s = Connect(a, deadline);
        freeaddrinfo(found);
    }
    bool ok = s != INVALID_SOCKET;
    const char* p = static_cast<const char*>(data);
    for (std::size_t sent = 0; ok && sent < n;) {
        const int chunk = static_cast<int>(n - sent > 65536 ? 65536 : n - sent);
        const int w = send(s, p + sent, chunk, 0);
        if (w > 0)
            sent += static_cast<std::size_t>(w);
        else if (!(w < 0 && WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, true, deadline)))
            ok = false;
    }
    while (ok) {
        // One byte of room past the cap tells an answer that is too long from one that fits.
        char spare;
        char* into = *got < cap ? buf + *got : &spare;
        const std::size_t room = *got < cap ? cap - *got : 1;
        const int r = recv(s, into, static_cast<int>(room > 65536 ? 65536 : room), 0);
        if (r == 0) break;
        if (r > 0) {
            if (into == &spare)
                ok = false;
            else
                *got += static_cast<std::size_t>(r);
        } else if (!(WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, false, deadline))) {
            ok = false;
        }
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return ok;
}

}  // namespace win32
