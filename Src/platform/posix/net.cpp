// net.cpp: one bounded TCP exchange, for the companion's time-stamping request.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/posix/internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, 0 once it has passed.
int Left(Clock::time_point deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int ms = Left(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

int Connect(const addrinfo* a, Clock::time_point deadline) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    int error = 0;
    socklen_t len = sizeof error;
    if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline) &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        return fd;
    close(fd);
    return -1;
}

}  // namespace

bool PosixNetExchange(const char* host, std::uint16_t port, const void* data, std::size_t n,
                      char* buf, std::size_t cap, std::size_t* got, std::uint32_t timeoutMs) {
    *got = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Name resolution has no timeout of its own; a numeric address never waits.
    if (getaddrinfo(host, service, &hints, &found) != 0) return false;
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = Connect(a, deadline);
    freeaddrinfo(found);
    if (fd < 0) return false;
    bool ok = true;
    const char* p = static_cast<const char*>(data);
    for (std::size_t sent = 0; ok && sent < n;) {
        const ssize_t w = send(fd, p + sent, n - sent, MSG_NOSIGNAL);
        if (w > 0)
            sent += static_cast<std::size_t>(w);
        else if (!(w < 0 && (errno == EAGAIN || errno == EINTR) && WaitFor(fd, POLLOUT, deadline)))
            ok = false;
    }
    while (ok) {
        // One byte of room past the cap tells an answer that is too long from one that fits.
        char spare;
        char* into = *got < cap ? buf + *got : &spare;
        const std::size_t room = *got < cap ? cap - *got : 1;
        const ssize_t r = recv(fd, into, room, 0);
        if (r == 0) break;
        if (r > 0) {
            if (into == &spare)
                ok = false;
            else
                *got += static_cast<std::size_t>(r);
        } else if (!((errno == EAGAIN || errno == EINTR) && WaitFor(fd, POLLIN, deadline))) {
            ok = false;
        }
    }
    close(fd);
    return ok;
}
