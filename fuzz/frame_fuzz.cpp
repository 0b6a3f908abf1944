// frame_fuzz.cpp: feeds arbitrary byte streams, on one to four connections at once, to the POSIX
// channel's serving code through real sockets. The window's procedure reads every copy-data
// record it is handed in full; sanitizers catch a record or payload the channel did not build.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/companion_ops.h"
#include "platform/posix/internal.h"

namespace {

volatile std::uint32_t g_sink = 0;

PlatResult CheckingProc(PlatWnd, std::uint32_t msg, PlatWParam, PlatLParam lParam) {
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
        if (record == nullptr || record->cbData > kWireMaxPayload) std::abort();
        if (record->cbData > 0 && record->lpData == nullptr) std::abort();
        const unsigned char* data = static_cast<const unsigned char*>(record->lpData);
        for (std::uint32_t i = 0; i < record->cbData; ++i) g_sink += data[i];
    }
    return 0;  // never the default: a peer's WM_CLOSE must not take the window away
}

PlatWnd Window() {
    static const PlatWnd wnd = [] {
        static const VlqxChar cls[] = {'f', 'r', 'a', 'm', 'e', 0};
        g_platWindows.RegisterWindowClass(cls, CheckingProc);
        return g_platWindows.CreateMessageWindow(cls, cls);
    }();
    return wnd;
}

int Connect(PlatWnd wnd) {
    sockaddr_un addr;
    socklen_t len;
    PosixEndpointAddress(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd)), &addr,
                         &len);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Stream {
    int fd;
    const std::uint8_t* data;
    std::size_t left;
    bool done;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PlatWnd wnd = Window();
    if (wnd == nullptr || size == 0) return 0;
    const std::size_t count = 1 + data[0] % 4;
    ++data;
    --size;
    std::vector<Stream> streams;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = size * i / count, to = size * (i + 1) / count;
        const int fd = Connect(wnd);
        if (fd < 0) std::abort();  // the window must stay reachable
        streams.push_back(Stream{fd, data + from, to - from, false});
    }
    // Write what fits, serve, repeat: every connection ends answered or dropped once its
    // writer has shut down.
    for (std::size_t open = streams.size(); open > 0;) {
        for (Stream& s : streams) {
            if (s.done) continue;
            if (s.left > 0) {
                const ssize_t n = send(s.fd, s.data, s.left, MSG_NOSIGNAL);
                if (n > 0) {
                    s.data += n;
                    s.left -= static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN) {
                    s.left = 0;
                }
            }
            if (s.left == 0) shutdown(s.fd, SHUT_WR);
            char answer[16];
            const ssize_t got = recv(s.fd, answer, sizeof answer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                close(s.fd);
                s.done = true;
                --open;
            }
        }
        PlatMsg msg;
        while (g_platCompanion.Peek(&msg)) g_platWindows.Dispatch(&msg);
    }
    return 0;
}
