// Message window and library entry: load and unload steps, and what a real second process (the
// companion double) changes in the session state with its notices and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/launch.h"
#include "messaging/message_window.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "wire/protocol.h"
// Last: it brings <windows.h>.
#include "support/e2e_support.h"

namespace {

using e2e::WaitFor;

const std::string kUnloadWithWindow =
    "DllMain() DLL_PROCESS_DETACH...\n"
    "WindowProc() Get WM_CLOSE\n"
    "WindowProc() Get WM_DESTROY\n"
    "DllMain() wait for close...\n"
    "DllMain() DLL_PROCESS_DETACH... done.\n";
const std::string kUnloadWithoutWindow =
    "DllMain() DLL_PROCESS_DETACH...\n"
    "DllMain() wait for close...\n"
    "DllMain() DLL_PROCESS_DETACH... done.\n";

std::string PointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

bool MessageThreadEnded() {
    return g_hMsgThread != nullptr && g_platThreads.ThreadEnded(g_hMsgThread);
}

// The unload step on a thread of its own: a hang ends the run instead of blocking it.
void UnloadWithin(int limitMs) {
    std::atomic<bool> done{false};
    std::thread unload([&] {
        LibraryEntry(kDllProcessDetach, nullptr);
        done.store(true);
    });
    if (!WaitFor([&] { return done.load(); }, limitMs)) {
        std::fprintf(stderr, "the unload did not return within %d ms\n", limitMs);
        std::fflush(stderr);
        std::_Exit(1);
    }
    unload.join();
}

// The session fields that the window procedure writes.
struct State {
    PlatWnd exeWnd;
    int waitExeHandle, waitReply, initialized, signPending;
    std::int32_t exeReturn;
    VlqxString reply;

    bool operator==(const State& o) const {
        return exeWnd == o.exeWnd && waitExeHandle == o.waitExeHandle && waitReply == o.waitReply &&
               initialized == o.initialized && signPending == o.signPending &&
               exeReturn == o.exeReturn && reply == o.reply;
    }

    static State Now() {
        std::lock_guard<std::mutex> lock(g_companionReplyLock);
        return State{g_hExeWnd.load(),      g_bWaitExeHandle.load(), g_bWaitReply.load(),
                     g_bInitialized.load(), g_bSignPending.load(),   g_nExeReturn.load(),
                     g_strExeReply};
    }

    void Apply() const {
        g_hExeWnd.store(exeWnd);
        g_bWaitExeHandle.store(static_cast<std::uint8_t>(waitExeHandle));
        g_bWaitReply.store(static_cast<std::uint8_t>(waitReply));
        g_bInitialized.store(static_cast<std::uint8_t>(initialized));
        g_bSignPending.store(static_cast<std::uint8_t>(signPending));
        g_nExeReturn.store(exeReturn);
        std::lock_guard<std::mutex> lock(g_companionReplyLock);
        g_strExeReply = reply;
    }
};

void ExpectState(const State& got, const State& want) {
    EXPECT_EQ(got.exeWnd, want.exeWnd);
    EXPECT_EQ(got.waitExeHandle, want.waitExeHandle);
    EXPECT_EQ(got.waitReply, want.waitReply);
    EXPECT_EQ(got.initialized, want.initialized);
    EXPECT_EQ(got.signPending, want.signPending);
    EXPECT_EQ(got.exeReturn, want.exeReturn);
    EXPECT_EQ(Utf16ToUtf8(got.reply), Utf16ToUtf8(want.reply));
}

class MessagingTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetSessionState(); }

    void TearDown() override {
        if (loaded_) {
            // A session left open would send its close to whatever the test put there.
            g_bInitialized.store(0);
            UnloadWithin(10000);
        }
        if (pid_ != 0 && !DoubleEnded()) e2e::Kill(pid_);
        if (started_) double_.Remove();
        started_ = false;
        pid_ = 0;
        companion_ = nullptr;
        ResetSessionState();
    }

    // The load step, then a bounded wait for the window.
    ::testing::AssertionResult Load() {
        loaded_ = true;
        LibraryEntry(kDllProcessAttach, nullptr);
        if (WaitFor([] { return g_hDllWnd.load() != nullptr && g_bWndActive.load() != 0; }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no active window 10 s after the load";
    }

    std::string UnloadTraced() {
        loaded_ = false;
        support::TraceCapture capture;
        UnloadWithin(10000);
        return capture.Take();
    }

    // Starts the double on the library's window with these script lines after its start line,
    // and waits until its window notice has arrived.
    void StartCompanion(const std::vector<std::string>& lines) {
        started_ = true;
        double_.Reset();
        std::vector<std::string> script{"start window; handle; mark started"};
        script.insert(script.end(), lines.begin(), lines.end());
        double_.Script(script);
        // A window notice counts only while a start waits for it.
        g_bWaitExeHandle.store(1);
        const VlqxString params = BuildWrapperParameters(g_hDllWnd.load(), 1, nullptr);
        ASSERT_GT(g_platProcesses.ShellStartHidden(VLQX_COMPANION_FILE, params.c_str(), nullptr),
                  32);
        ASSERT_TRUE(WaitFor([&] { return !Lines("window ").empty(); }, 30000)) << "no double";
        pid_ = std::stoi(Lines("pid ").at(0).substr(4));
        companion_ = reinterpret_cast<PlatWnd>(
            static_cast<std::intptr_t>(std::stol(Lines("window ").at(0).substr(7))));
        ASSERT_TRUE(WaitFor([&] { return g_hExeWnd.load() == companion_; }, 10000));
        // The window notice has been handled whole (its wait cleared too) once this is logged.
        ASSERT_TRUE(WaitFor([&] { return !Lines("mark started").empty(); }, 10000));
    }

    // The double's log lines that begin with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : double_.Log())
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        return out;
    }

    // Asks for the version: the double answers with its next version line, which ends in
    // "mark N". Once the mark is logged, everything it sent before has been handled.
    ::testing::AssertionResult Step(int mark) {
        g_platWindows.Post(companion_, g_uWrapperMsg.load(), CMD_GET_VERSION, 0);
        if (WaitFor([&] { return !Lines("mark " + std::to_string(mark)).empty(); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no mark " << mark << " from the double";
    }

    bool DoubleEnded() const { return !Lines("end").empty(); }

    PlatformRestore restore_;
    bool loaded_ = false;
    int pid_ = 0;
    PlatWnd companion_ = nullptr;
    bool started_ = false;
    e2e::DoubleFiles double_{"messaging"};
};

TEST_F(MessagingTest, LoadMakesTheWindowAndUnloadClosesItInOrder) {
    // Twice: the unload leaves nothing behind that keeps a later load from its window.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Load());
        const PlatWnd wnd = g_hDllWnd.load();
        EXPECT_TRUE(g_platWindows.IsWindow(wnd));
        EXPECT_TRUE(VLQX7310_Ready());
        EXPECT_EQ(g_uWrapperMsg.load(), g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME));
        EXPECT_NE(g_uWrapperMsg.load(), 0u);
        EXPECT_FALSE(MessageThreadEnded());

        EXPECT_EQ(UnloadTraced(), kUnloadWithWindow);
        EXPECT_EQ(g_hDllWnd.load(), nullptr);
        EXPECT_EQ(g_bWndActive.load(), 0);
        EXPECT_EQ(g_bStopLoop.load(), 1);
        EXPECT_FALSE(g_platWindows.IsWindow(wnd));
        EXPECT_FALSE(VLQX7310_Ready());
        ResetSessionState();
    }
}

// A message thread slow to make its window (a loaded machine, Wine above all) does not make an
// opening right after the load busy: it waits for the window, well past one second.
TEST_F(MessagingTest, AnOpeningRightAfterTheLoadWaitsForALateWindow) {
    PlatformRestore restore;
    g_platWindows.CreateMessageWindow = [](const VlqxChar* name, const VlqxChar* title) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return g_platWindowsDefault.CreateMessageWindow(name, title);
    };
    loaded_ = true;
    LibraryEntry(kDllProcessAttach, nullptr);
    ResultCode rc = RC_OK;
    const long long ms = e2e::TimeMs([&] { rc = VLQX7310_Open(2, nullptr, nullptr, nullptr); });
    EXPECT_NE(rc, RC_BUSY);
    EXPECT_GE(ms, 2400);
    EXPECT_TRUE(VLQX7310_Ready());
    if (rc == RC_OK) VLQX7310_UnInitial();
    // The tables are given back only once the message thread, which reads them, has ended.
    loaded_ = false;
    UnloadWithin(10000);
}

TEST_F(MessagingTest, ActivationMarksTheWindowActiveWhateverItsState) {
    ASSERT_TRUE(Load());
    for (PlatWParam state : {PlatWParam{0}, PlatWParam{1}}) {
        g_bWndActive.store(0);
        g_platWindows.Send(g_hDllWnd.load(), PLAT_WM_ACTIVATE, state, 0);
        EXPECT_EQ(g_bWndActive.load(), 1) << "wParam " << state;
    }
}

std::atomic<int> g_sends{0}, g_posts{0};

PlatResult CountingSend(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    ++g_sends;
    return g_platWindowsDefault.Send(wnd, msg, wParam, lParam);
}

bool CountingPost(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    ++g_posts;
    return g_platWindowsDefault.Post(wnd, msg, wParam, lParam);
}

struct LoadFailureCase {
    const char* name;
    void (*fake)();
    const char* loadTrace;
    bool threadStarts;
    bool window;
};

TEST_F(MessagingTest, LoadFailuresLeaveNoWindowAndAQuickUnload) {
    const LoadFailureCase cases[] = {
        {"thread cannot start",
         []() {
             g_platThreads.StartThread = [](PlatThreadProc, void*) -> PlatThread {
                 return nullptr;
             };
         },
         "DllMain() Failed to create message window.\n", false, false},
        {"class cannot be registered",
         []() {
             g_platWindows.RegisterWindowClass = [](const VlqxChar*, PlatWndProc) { return false; };
         },
         "", true, false},
        {"window cannot be made",
         []() {
             g_platWindows.CreateMessageWindow = [](const VlqxChar*, const VlqxChar*) -> PlatWnd {
                 return nullptr;
             };
         },
         "CreateWindow fail.\n", true, false},
        // Not detected: the window runs, and message 0 is still no notice.
        {"message cannot be registered",
         []() {
             g_platWindows.RegisterMessage = [](const VlqxChar*) -> std::uint32_t { return 0; };
         },
         "", true, true},
    };
    for (const LoadFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RestorePlatformDefaults();
        c.fake();
        g_platWindows.Send = CountingSend;
        g_platWindows.Post = CountingPost;
        g_sends = 0;
        g_posts = 0;
        support::TraceCapture capture;
        LibraryEntry(kDllProcessAttach, nullptr);
        loaded_ = true;
        const bool settled = c.window ? WaitFor([] { return g_bWndActive.load() != 0; }, 10000)
                                      : !c.threadStarts || WaitFor(MessageThreadEnded, 10000);
        EXPECT_EQ(capture.Take(), c.loadTrace);
        ASSERT_TRUE(settled);
        EXPECT_EQ(g_hMsgThread != nullptr, c.threadStarts);
        EXPECT_EQ(g_hDllWnd.load() != nullptr, c.window);
        EXPECT_EQ(VLQX7310_Ready(), c.window);
        if (c.window) {
            EXPECT_EQ(g_uWrapperMsg.load(), 0u);
            g_platWindows.Send(g_hDllWnd.load(), 0, NTF_EXE_RETURN, 42);
            EXPECT_EQ(g_nExeReturn.load(), RC_NO_REPLY);
            g_sends = 0;
        }

        loaded_ = false;
        support::TraceCapture unloadCapture;
        const long long ms = e2e::TimeMs([] { UnloadWithin(10000); });
        EXPECT_EQ(unloadCapture.Take(), c.window ? kUnloadWithWindow : kUnloadWithoutWindow);
        EXPECT_EQ(g_sends.load(), c.window ? 1 : 0);
        EXPECT_EQ(g_posts.load(), 0);
        if (!c.window) {
            EXPECT_LT(ms, 2000);
        }
        ResetSessionState();
    }
}

class UnloadSessionTest : public MessagingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnloadSessionTest, UnloadClosesAnOpenSessionWithOneUninitialAndNothingElse) {
    const bool open = GetParam();
    ASSERT_TRUE(Load());
    ASSERT_NO_FATAL_FAILURE(StartCompanion({"uninitial none"}));
    g_bInitialized.store(open ? 1 : 0);
    EXPECT_EQ(UnloadTraced(), kUnloadWithWindow);
    // The double handles what reached it before it ends, a second after the window went.
    ASSERT_TRUE(WaitFor([&] { return DoubleEnded(); }, 15000));
    EXPECT_EQ(Lines("cmd "),
              open ? std::vector<std::string>{"cmd 5 lparam=0"} : std::vector<std::string>{});
    EXPECT_TRUE(Lines("copydata").empty());
    EXPECT_EQ(g_bInitialized.load(), open ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, UnloadSessionTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "session_open" : "no_session");
});

struct NoticeCase {
    const char* name;
    std::string actions;
    std::function<void(State&)> change;
    std::string trace;
    AnswerKind awaited = ANSWER_CODE;  // what the waiting request is answered by
};

// The cases, with what they expect of the companion's window (unknown when the script is made;
// the actions do not depend on it).
std::vector<NoticeCase> NoticeCases(PlatWnd companion) {
    const auto unchanged = [](State&) {};
    return {
        {"window notice", "handle",
         [companion](State& s) {
             s.exeWnd = companion;
             s.waitExeHandle = 0;
         },
         "WindowProc() Get exe handle=" + PointerText(companion) + "\n"},
        // Also where senders cannot be told, and no window names a process: it ends the wait.
        {"window notice without a window", "notice 0 0",
         [](State& s) {
             s.exeWnd = nullptr;
             s.waitExeHandle = 0;
         },
         "WindowProc() Get exe handle=" + PointerText(nullptr) + "\n"},
        {"negative code", "return -7",
         [](State& s) {
             s.exeReturn = -7;
             s.waitReply = 0;
         },
         "WindowProc() Exe return=-7\n"},
        {"lowest code", "return -2147483648",
         [](State& s) {
             s.exeReturn = INT32_MIN;
             s.waitReply = 0;
         },
         "WindowProc() Exe return=-2147483648\n"},
        {"posted code", "postnotice 1 12",
         [](State& s) {
             s.exeReturn = 12;
             s.waitReply = 0;
         },
         "WindowProc() Exe return=12\n"},
        {"closing", "closing",
         [](State& s) {
             s.exeWnd = nullptr;
             s.waitExeHandle = 0;
             s.waitReply = 0;
             s.initialized = 0;
             s.signPending = 0;
         },
         "WindowProc() Exe is closing.\n"},
        {"unused notice codes", "notice 2 5; notice 4 5; notice 1000 5", unchanged, ""},
        {"version text", "text 0 DOUBLE-VERSION 1.0",
         [](State& s) {
             s.reply = U("DOUBLE-VERSION 1.0");
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"serial text, not ASCII", "text 1 S\xc3\xa9rie \xe2\x84\x96 7 \xf0\x9f\x96\x8a",
         [](State& s) {
             s.reply = U("S\xc3\xa9rie \xe2\x84\x96 7 \xf0\x9f\x96\x8a");
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"text without NUL ends at the payload's end", "textnonul 0 NO-NUL",
         [](State& s) {
             s.reply = U("NO-NUL");
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"text ends at its first NUL", "textafter 1 FIRST SECOND",
         [](State& s) {
             s.reply = U("FIRST");
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"text that is only a NUL", "text 1",
         [](State& s) {
             s.reply.clear();
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"text of no bytes", "textnonul 0",
         [](State& s) {
             s.reply.clear();
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"long text kept whole", "textrep 0 x 300",
         [](State& s) {
             s.reply = VlqxString(300, VlqxChar('x'));
             s.waitReply = 0;
         },
         "", ANSWER_TEXT},
        {"unused copy-data kinds", "text 3 KIND3; text 7 KIND7; textnonul 255 X", unchanged, ""},
        // A companion that answers twice, or wrongly, must not answer the next request.
        {"code while a text is awaited", "return 5", unchanged,
         "WindowProc() Exe return=5\nWindowProc() code dropped: a reply text is awaited.\n",
         ANSWER_TEXT},
        {"text while a code is awaited", "text 0 SURPLUS", unchanged,
         "WindowProc() reply text dropped: a code is awaited.\n"},
    };
}

TEST_F(MessagingTest, CompanionNoticesAndTextsChangeTheStateAsTabled) {
    ASSERT_TRUE(Load());
    // A window no message names, to see whether a message writes the companion's window.
    PlatWnd const stranger = reinterpret_cast<PlatWnd>(std::intptr_t{0x5A5A});
    const State before{stranger, 1, 1, 1, 1, RC_NO_REPLY, U("before")};
    std::vector<std::string> script;
    int mark = 0;
    for (const NoticeCase& c : NoticeCases(nullptr))
        script.push_back("version " + c.actions + "; mark " + std::to_string(mark++));
    ASSERT_NO_FATAL_FAILURE(StartCompanion(script));
    mark = 0;
    for (const NoticeCase& c : NoticeCases(companion_)) {
        SCOPED_TRACE(c.name);
        BeginWait(c.awaited);
        before.Apply();
        State want = before;
        c.change(want);
        support::TraceCapture capture;
        const ::testing::AssertionResult stepped = Step(mark++);
        // A posted notice may still be on its way when the mark arrives.
        WaitFor([&] { return State::Now() == want; }, 5000);
        EXPECT_EQ(capture.Take(), c.trace);
        ASSERT_TRUE(stepped);
        ExpectState(State::Now(), want);
    }
    EXPECT_FALSE(MessageThreadEnded());
}

// A closing notice during a start ends it, unless it comes from the companion that agreed to
// close before (known where the platform tells senders): its notice may come late.
TEST_F(MessagingTest, ClosingDuringAStartEndsItUnlessFromTheLeavingCompanion) {
    ASSERT_TRUE(Load());
    ASSERT_NO_FATAL_FAILURE(StartCompanion({"version closing; mark 0", "version closing; mark 1"}));
    const State before{nullptr, 1, 1, 0, 1, RC_NO_REPLY, U("before")};
    before.Apply();
    {
        support::TraceCapture capture;
        const ::testing::AssertionResult stepped = Step(0);
        WaitFor([] { return g_bWaitReply.load() == 0; }, 5000);
        EXPECT_EQ(capture.Take(), "WindowProc() Exe is closing.\n");
        ASSERT_TRUE(stepped);
        State closed = before;
        closed.waitExeHandle = closed.waitReply = closed.signPending = 0;
        ExpectState(State::Now(), closed);
    }
    if (!g_platWindows.TellsMessageSender()) return;
    // The next start is under way: no companion announced yet.
    before.Apply();
    g_nCompanionPid.store(0);
    g_nLeavingPid.store(static_cast<std::uint32_t>(pid_));
    ASSERT_TRUE(Step(1));
    ExpectState(State::Now(), before);
    g_nLeavingPid.store(0);
}

const char* const kResult =
    "{\"ErrorCode\":0,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\","
    "\"ImageFile\":[\"sig.png\"]}";
const char* const kLaterResult =
    "{\"ErrorCode\":3,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\","
    "\"ImageData\":[\"AAAA\"]}";

struct Delivered {
    std::int32_t code;
    VlqxGuid guid;
    std::vector<VlqxString> files, data;
};
std::mutex g_deliveredLock;
std::vector<Delivered> g_delivered;

void Record(std::int32_t code, VlqxGuid guid, std::vector<VlqxString> files,
            std::vector<VlqxString> data) {
    std::lock_guard<std::mutex> lock(g_deliveredLock);
    g_delivered.push_back(Delivered{code, guid, std::move(files), std::move(data)});
}

std::vector<Delivered> DeliveredSoFar() {
    std::lock_guard<std::mutex> lock(g_deliveredLock);
    return g_delivered;
}

// A window notice is the companion's only while a start waits for one and only from a process
// of its image: this test's own window notice (its process is not the companion) is dropped
// while a start waits, and the companion's own is dropped when none waits.
TEST_F(MessagingTest, AWindowNoticeCountsOnlyFromTheCompanionWhileAStartWaits) {
    ASSERT_TRUE(Load());
    ASSERT_NO_FATAL_FAILURE(StartCompanion({"version handle; mark 0"}));
    const PlatWnd dll = g_hDllWnd.load();
    // As a start does: no companion known, its window notice awaited.
    const std::uint32_t companion = g_nCompanionPid.exchange(0);
    g_bWaitExeHandle.store(1);
    g_platWindows.Send(dll, g_uWrapperMsg.load(), NTF_EXE_HANDLE,
                       reinterpret_cast<PlatLParam>(dll));
    EXPECT_EQ(g_hExeWnd.load(), companion_);
    EXPECT_EQ(g_bWaitExeHandle.load(), 1);
    g_nCompanionPid.store(companion);
    g_bWaitExeHandle.store(0);
    g_hExeWnd.store(nullptr);
    support::TraceCapture capture;
    ASSERT_TRUE(Step(0));
    const std::string trace = capture.Take();
    EXPECT_NE(trace.find("WindowProc() window notice dropped, from process "), std::string::npos)
        << trace;
    EXPECT_EQ(g_hExeWnd.load(), nullptr) << "no start waited";
}

// Where senders are told, one whose process cannot be told (outside this PID namespace) is
// nobody: its code, text, closing notice and result change nothing.
TEST_F(MessagingTest, ASenderWhoseProcessCannotBeToldIsNobody) {
    g_delivered.clear();
    g_pfnSignResult.store(Record);
    g_platWindows.TellsMessageSender = [] { return true; };
    g_platWindows.MessageSenderProcessId = [] { return std::uint32_t{0}; };
    g_platWindows.DefaultProc = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
        return 0;
    };
    g_uWrapperMsg.store(0xC123);
    g_bInitialized.store(1);
    g_hExeWnd.store(reinterpret_cast<PlatWnd>(std::intptr_t{0x77}));
    BeginWait();
    WindowProc(nullptr, 0xC123, NTF_EXE_RETURN, 99);
    WindowProc(nullptr, 0xC123, NTF_EXE_CLOSING, 0);
    VlqxString result = U(kResult);
    result.push_back(0);
    PlatCopyData sign{CD_SIGN_RESULT, static_cast<std::uint32_t>(result.size() * 2), &result[0]};
    WindowProc(nullptr, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&sign));
    EXPECT_EQ(g_bWaitReply.load(), 1);
    EXPECT_EQ(g_nExeReturn.load(), RC_NO_REPLY);
    EXPECT_EQ(g_bInitialized.load(), 1);
    EXPECT_TRUE(DeliveredSoFar().empty());
    ResetSessionState();
}

// Once the companion has announced its window, another process's notices, texts and results
// are dropped where the platform tells senders; the companion's own still count.
TEST_F(MessagingTest, OnlyTheCompanionsProcessSpeaksForIt) {
    g_delivered.clear();
    ASSERT_TRUE(Load());
    g_pfnSignResult.store(Record);
    ASSERT_NO_FATAL_FAILURE(StartCompanion({"version return 5; mark 0"}));
    if (!g_platWindows.TellsMessageSender())
        GTEST_SKIP() << "this platform does not tell a message's sender";
    EXPECT_EQ(g_nCompanionPid.load(), static_cast<std::uint32_t>(pid_));
    const PlatWnd dll = g_hDllWnd.load();
    const std::uint32_t notice = g_uWrapperMsg.load();
    g_bInitialized.store(1);
    BeginWait();
    // Forged by this process, not of the companion's image: a window notice while a start
    // waits, a code, a closing notice, a text and a result.
    g_bWaitExeHandle.store(1);
    g_platWindows.Send(dll, notice, NTF_EXE_HANDLE, 0x4242);
    EXPECT_EQ(g_bWaitExeHandle.load(), 1);
    g_bWaitExeHandle.store(0);
    g_platWindows.Send(dll, notice, NTF_EXE_RETURN, 99);
    g_platWindows.Send(dll, notice, NTF_EXE_CLOSING, 0);
    VlqxString text = U("FORGED");
    text.push_back(0);
    PlatCopyData reply{CD_VERSION_TEXT, static_cast<std::uint32_t>(text.size() * 2), &text[0]};
    g_platWindows.Send(dll, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&reply));
    VlqxString result = U(kResult);
    result.push_back(0);
    PlatCopyData sign{CD_SIGN_RESULT, static_cast<std::uint32_t>(result.size() * 2), &result[0]};
    g_platWindows.Send(dll, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&sign));
    EXPECT_EQ(g_nExeReturn.load(), RC_NO_REPLY);
    EXPECT_EQ(g_bWaitReply.load(), 1);
    EXPECT_EQ(g_bInitialized.load(), 1);
    EXPECT_EQ(g_hExeWnd.load(), companion_);
    EXPECT_TRUE(DeliveredSoFar().empty());
    // The companion's own answer still ends the wait.
    ASSERT_TRUE(Step(0));
    EXPECT_TRUE(WaitFor([] { return g_nExeReturn.load() == 5; }, 5000));
    EXPECT_EQ(g_bWaitReply.load(), 0);
}

TEST_F(MessagingTest, SignResultsReachTheHandlerAndABadOneDoesNotStopTheLoop) {
    g_delivered.clear();
    ASSERT_TRUE(Load());
    g_pfnSignResult.store(Record);
    ASSERT_NO_FATAL_FAILURE(StartCompanion(
        {"version result " + std::string(kResult) + "; mark 0",
         "version result {\"ErrorCode\":; mark 1", "version result {\"ErrorCode\":1}; mark 2",
         "version return 5; result " + std::string(kLaterResult) + "; mark 3"}));

    g_bSignPending.store(1);
    g_bWaitReply.store(1);
    {
        support::TraceCapture capture;
        const ::testing::AssertionResult stepped = Step(0);
        EXPECT_EQ(capture.Take(), "ErrorCode=0\n");
        ASSERT_TRUE(stepped);
    }
    std::vector<Delivered> got = DeliveredSoFar();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 0);
    EXPECT_EQ(got[0].guid.Data1, 0x0a1b2c3du);
    EXPECT_EQ(got[0].guid.Data4[7], 0xf9);
    EXPECT_EQ(got[0].files, std::vector<VlqxString>{U("sig.png")});
    EXPECT_TRUE(got[0].data.empty());
    EXPECT_EQ(g_bSignPending.load(), 0);
    // No request's wait ends with a result.
    EXPECT_EQ(g_bWaitReply.load(), 1);

    // Undecodable results: traced, no delivery, the signing session is over.
    struct Bad {
        int mark;
        std::string tracePrefix;
        long lines;
    } bad[] = {
        {1, "WindowProc() sign result not decoded: [json.exception.parse_error.101]", 1},
        {2,
         "ErrorCode=1\nWindowProc() sign result not decoded: [json.exception.type_error.302] "
         "type must be string, but is null\n",
         2},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.mark);
        g_bSignPending.store(1);
        support::TraceCapture capture;
        const ::testing::AssertionResult stepped = Step(b.mark);
        const std::string trace = capture.Take();
        ASSERT_TRUE(stepped);
        EXPECT_EQ(trace.compare(0, b.tracePrefix.size(), b.tracePrefix), 0) << trace;
        EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), b.lines) << trace;
        EXPECT_EQ(DeliveredSoFar().size(), 1u);
        EXPECT_EQ(g_bSignPending.load(), 0);
    }

    // The loop goes on: the next notice and result are handled.
    g_bSignPending.store(1);
    ASSERT_TRUE(Step(3));
    EXPECT_EQ(g_nExeReturn.load(), 5);
    got = DeliveredSoFar();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].code, 3);
    EXPECT_EQ(got[1].data, std::vector<VlqxString>{U("AAAA")});
    EXPECT_FALSE(MessageThreadEnded());
}

class CloseSenderTest : public MessagingTest, public ::testing::WithParamInterface<bool> {};

// The window ends only by the library's own doing: another process's WM_CLOSE is refused,
// and so is any other thread's where the platform cannot tell a sender's process; the unload
// still closes it. Where senders are told, a thread of this process may close it.
TEST_P(CloseSenderTest, OnlyThisProcessMayCloseTheWindowAndTheUnloadStillCan) {
    const bool fromCompanion = GetParam();
    ASSERT_TRUE(Load());
    if (fromCompanion) {
        ASSERT_NO_FATAL_FAILURE(StartCompanion({"version wmclose; mark 0"}));
    }
    const PlatWnd wnd = g_hDllWnd.load();
    const bool closes = !fromCompanion && g_platWindows.TellsMessageSender();
    {
        support::TraceCapture capture;
        ::testing::AssertionResult sent = ::testing::AssertionSuccess();
        if (fromCompanion)
            sent = Step(0);
        else
            g_platWindows.Send(wnd, PLAT_WM_CLOSE, 0, 0);
        EXPECT_EQ(capture.Take(), closes ? "WindowProc() Get WM_CLOSE\nWindowProc() Get WM_DESTROY\n"
                                         : "WindowProc() window message from elsewhere refused: 16\n");
        ASSERT_TRUE(sent);
    }
    if (!closes) {
        EXPECT_TRUE(VLQX7310_Ready());
        EXPECT_EQ(g_hDllWnd.load(), wnd);
        EXPECT_FALSE(MessageThreadEnded());
        const std::string unload = UnloadTraced();
        EXPECT_NE(unload.find("WindowProc() Get WM_CLOSE\nWindowProc() Get WM_DESTROY\n"),
                  std::string::npos)
            << unload;
        return;
    }
    EXPECT_EQ(g_bWndActive.load(), 0);
    EXPECT_EQ(g_hDllWnd.load(), nullptr);
    EXPECT_FALSE(VLQX7310_Ready());
    EXPECT_TRUE(WaitFor(MessageThreadEnded, 10000));
    EXPECT_FALSE(g_platWindows.IsWindow(wnd));
    const long long ms = e2e::TimeMs([&] { EXPECT_EQ(UnloadTraced(), kUnloadWithoutWindow); });
    EXPECT_LT(ms, 2000);
}

INSTANTIATE_TEST_SUITE_P(Senders, CloseSenderTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "sent_by_the_companion" : "sent_by_a_host_thread");
});

// Only the quit that the window's destruction posts ends the loop: one from elsewhere is
// refused, the window stays, and the unload closes it as usual.
TEST_F(MessagingTest, AQuitFromElsewhereIsRefusedAndTheWindowStays) {
    ASSERT_TRUE(Load());
    {
        support::TraceCapture capture;
        g_platWindows.Post(g_hDllWnd.load(), PLAT_WM_QUIT, 0, 0);
        // A posted quit's refusal leaves nothing to wait on but its trace line.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(capture.Take(), "WindowProc() quit from elsewhere refused.\n");
    }
    EXPECT_FALSE(MessageThreadEnded());
    EXPECT_TRUE(VLQX7310_Ready());
    const std::string unload = UnloadTraced();
    EXPECT_NE(unload.find("WindowProc() Get WM_CLOSE\nWindowProc() Get WM_DESTROY\n"),
              std::string::npos)
        << unload;
    // The class went with the unload: a later load has its window again.
    ResetSessionState();
    EXPECT_TRUE(Load());
}

}  // namespace
