// The channel's frames as a peer writes them: pointer messages that may not be posted, copy-data
// frames with wild or absurd fields, and a wild frame to the library's and the companion's
// windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "messaging/message_window.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/channel_peer.h"
#include "support/test_support.h"

namespace {

using namespace channel_peer;

TEST_F(ChannelTest, PostingAPointerMessageFailsAtTheSender) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    EXPECT_FALSE(g_platWindows.Post(window.wnd(), PLAT_WM_COPYDATA, 0, 0x41414141));
    EXPECT_FALSE(g_platWindows.Post(window.wnd(), 0x000C /* WM_SETTEXT */, 0, 0x41414141));
    EXPECT_TRUE(g_platWindows.Post(window.wnd(), 0x0400, 0, 0x41414141));
    ASSERT_TRUE(support::WaitFor([&] { return seen_.total.load() >= 1; }, 2000));
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.copyPayloads.size(), 0u);
}

TEST_F(ChannelTest, PostedCopyDataFrameFromAPeerIsDroppedAndTheReceiverRuns) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    for (std::int64_t wild : {std::int64_t{1}, std::int64_t{0x41414141}, std::int64_t{-1}}) {
        const int fd = RawConnect(window.wnd());
        ASSERT_GE(fd, 0);
        const WireHeader h = Frame(WIRE_POST, PLAT_WM_COPYDATA, wild);
        ASSERT_TRUE(RawWrite(fd, &h, sizeof h));
        std::int64_t answer = 7;
        EXPECT_FALSE(RawAnswer(fd, &answer)) << "a refused frame gets no answer";
        close(fd);
    }
    PlatResult result = 0;
    ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 21, 0, 2000, &result));
    EXPECT_EQ(result, 42);
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.copyPayloads.size(), 0u);
}

// Property: whatever bytes a peer writes, every WM_COPYDATA the procedure sees has a record and
// payload the channel built from a whole sent frame (read in full by the procedure), and
// carries none of the peer's lParam values.
TEST_F(ChannelTest, NoFrameMakesTheReceiverReadMemoryItDidNotAllocate) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    std::mt19937 rng(12345);
    std::vector<std::string> sentPayloads;
    std::vector<std::int64_t> peerLParams;
    const std::uint32_t kinds[] = {WIRE_POST, WIRE_SEND, 0, 3, 0xFFFFFFFFu};
    const std::uint32_t messages[] = {PLAT_WM_COPYDATA, 0x0400, 0x000C, 0xC123, PLAT_WM_QUIT};
    for (int round = 0; round < 400; ++round) {
        WireHeader h = Frame(static_cast<WireKind>(kinds[rng() % 5]), messages[rng() % 5],
                             static_cast<std::int64_t>(rng()) << (rng() % 32), 0, rng() % 4);
        if (rng() % 7 == 0) h.magic ^= 1u << (rng() % 32);
        std::string payload(rng() % 64, '\0');
        for (char& c : payload) c = static_cast<char>(rng());
        // The declared size: honest, larger, smaller, or absurd.
        const std::uint32_t sizes[] = {static_cast<std::uint32_t>(payload.size()),
                                       static_cast<std::uint32_t>(payload.size() + 9),
                                       static_cast<std::uint32_t>(payload.size() / 2), 0xFFFFFFF0u,
                                       kWireMaxPayload + 1};
        h.payloadSize = sizes[rng() % 5];
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        bytes += payload;
        if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());  // cut anywhere
        if (h.kind == WIRE_SEND && h.message == PLAT_WM_COPYDATA && h.magic == kWireMagic &&
            h.payloadSize <= payload.size() && bytes.size() >= sizeof h + h.payloadSize)
            sentPayloads.push_back(payload.substr(0, h.payloadSize));
        peerLParams.push_back(h.lParam);
        const int fd = RawConnect(window.wnd());
        ASSERT_GE(fd, 0);
        RawWrite(fd, bytes.data(), bytes.size());
        shutdown(fd, SHUT_WR);
        std::int64_t answer;
        RawAnswer(fd, &answer, 2000);  // answered or closed: the frame is done with
        close(fd);
    }
    PlatResult result = 0;
    ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 1, 0, 2000, &result));
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_GT(seen_.copyPayloads.size(), 0u);
    for (std::size_t i = 0; i < seen_.copyPayloads.size(); ++i) {
        EXPECT_NE(std::find(sentPayloads.begin(), sentPayloads.end(), seen_.copyPayloads[i]),
                  sentPayloads.end());
        EXPECT_EQ(std::find(peerLParams.begin(), peerLParams.end(), seen_.copyLParams[i]),
                  peerLParams.end());
    }
}

// A payload that arrives whole is the contract's; here, one beyond the frame's limit.
TEST_F(ChannelTest, ACopyDataPayloadBeyondTheLimitIsRefused) {
    WindowThread window;
    std::string text(300000, 'x');
    PlatResult result = 5;
    // Larger than a frame may be: refused before anything is copied or sent.
    PlatCopyData huge{2, kWireMaxPayload + 1, text.data()};
    EXPECT_FALSE(g_platWindows.SendTimeout(window.wnd(), PLAT_WM_COPYDATA, 9,
                                           reinterpret_cast<PlatLParam>(&huge), 2000, &result));
    // A declared size beyond the limit from a raw peer: dropped on its header.
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_SEND, PLAT_WM_COPYDATA, 0, kWireMaxPayload + 1, 2);
    RawWrite(fd, &h, sizeof h);
    std::int64_t answer;
    EXPECT_FALSE(RawAnswer(fd, &answer));
    close(fd);
    // The window still serves, and its procedure never saw either payload.
    ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 3, 0, 2000, &result));
    EXPECT_EQ(result, 6);
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.copyPayloads.size(), 0u);
}

void NoCallback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

// A posted copy-data frame with a wild lParam, to the library's window and to the companion's:
// both run on and answer.
TEST_F(ChannelTest, WildPostedCopyDataLeavesLibraryAndCompanionRunning) {
    g_seen = nullptr;
    char logTemplate[] = "/tmp/vlqx-channel-log-XXXXXX";
    const int logFd = mkstemp(logTemplate);
    ASSERT_GE(logFd, 0);
    close(logFd);
    setenv("VLQX_DOUBLE_LOG", logTemplate, 1);
    unsetenv("VLQX_DOUBLE_SCRIPT");
    ResetSessionState();
    LibraryEntry(kDllProcessAttach, nullptr);
    ASSERT_TRUE(support::WaitFor([] { return g_bWndActive.load() != 0; }, 5000));
    ASSERT_EQ(VLQX7310_Initial(0, 0, 1, nullptr, NoCallback), 0);
    const PlatWnd library = g_hDllWnd.load();
    const PlatWnd companion = g_hExeWnd.load();
    ASSERT_NE(companion, nullptr);
    const std::uint32_t companionPid = g_platWindows.WindowProcessId(companion);
    ASSERT_NE(companionPid, 0u);
    for (PlatWnd target : {library, companion}) {
        const int fd = RawConnect(target);
        ASSERT_GE(fd, 0);
        const WireHeader h = Frame(WIRE_POST, PLAT_WM_COPYDATA, 0x4141414141LL, 0, 2);
        RawWrite(fd, &h, sizeof h);
        std::int64_t answer;
        EXPECT_FALSE(RawAnswer(fd, &answer));
        close(fd);
    }
    VlqxChar* version = VLQX7310_GetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(Utf16ToUtf8Lenient(version), "DOUBLE-VERSION 1.0");
    VLQX7310_FreeText(version);
    EXPECT_EQ(kill(static_cast<pid_t>(companionPid), 0), 0);
    EXPECT_EQ(g_platWindows.WindowProcessId(companion), companionPid);
    EXPECT_EQ(VLQX7310_UnInitial(), 0);
    LibraryEntry(kDllProcessDetach, nullptr);
    unlink(logTemplate);
}

}  // namespace
