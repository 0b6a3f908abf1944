// Companion start parameters, the presence probe over a faked process list, and failed starts.
#include "launch/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session/session_record.h"
#include "session/session_state.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "support/virtual_clock.h"

#if defined(_WIN32)
// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
#include "platform/posix/internal.h"
#endif

namespace {

PlatWnd Wnd(std::uintptr_t value) { return reinterpret_cast<PlatWnd>(value); }

struct ParamCase {
    const char* name;
    std::uintptr_t wnd;
    std::int32_t type;
    const VlqxChar* logo;
    const VlqxChar* expected;
};

TEST(BuildWrapperParameters, ComposesHandleTypeAndLogo) {
    const ParamCase cases[] = {
        {"no logo", 918, 1, nullptr, VLQX_TEXT("-handle=918 -type=1")},
        {"logo", 918, 1, VLQX_TEXT("C:\\Logos\\mark.png"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"C:\\Logos\\mark.png\"")},
        {"empty logo", 918, 1, VLQX_TEXT(""), VLQX_TEXT("-handle=918 -type=1")},
        {"spaces kept inside the quotes", 918, 1, VLQX_TEXT(" C:\\My Logos\\a b.png "),
         VLQX_TEXT("-handle=918 -type=1 -logo=\" C:\\My Logos\\a b.png \"")},
        {"type 0", 918, 0, nullptr, VLQX_TEXT("-handle=918 -type=0")},
        {"negative type", 918, -42, nullptr, VLQX_TEXT("-handle=918 -type=-42")},
        {"lowest type", 918, INT32_MIN, nullptr, VLQX_TEXT("-handle=918 -type=-2147483648")},
        {"highest type", 918, INT32_MAX, nullptr, VLQX_TEXT("-handle=918 -type=2147483647")},
        {"no window", 0, 1, nullptr, VLQX_TEXT("-handle=0 -type=1")},
        {"top bit set", 0x80000001u, 1, nullptr, VLQX_TEXT("-handle=-2147483647 -type=1")},
        {"all bits set", 0xFFFFFFFFu, 1, nullptr, VLQX_TEXT("-handle=-1 -type=1")},
        {"highest positive handle", 0x7FFFFFFFu, 1, nullptr,
         VLQX_TEXT("-handle=2147483647 -type=1")},
        // A quote or the closing quote after backslashes needs escaping to survive the split.
        {"quote in the path", 918, 1, VLQX_TEXT("C:\\a\"b.png"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"C:\\a\\\"b.png\"")},
        {"backslash before a quote", 918, 1, VLQX_TEXT("a\\\"b"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"a\\\\\\\"b\"")},
        {"trailing backslash", 918, 1, VLQX_TEXT("C:\\Logos\\"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"C:\\Logos\\\\\"")},
        {"two trailing backslashes", 918, 1, VLQX_TEXT("x\\\\"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"x\\\\\\\\\"")},
        {"only a quote", 918, 1, VLQX_TEXT("\""), VLQX_TEXT("-handle=918 -type=1 -logo=\"\\\"\"")},
        {"non-ASCII unchanged", 918, 1, VLQX_TEXT("C:\\\u00c4\u4e2d.png"),
         VLQX_TEXT("-handle=918 -type=1 -logo=\"C:\\\u00c4\u4e2d.png\"")},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildWrapperParameters(Wnd(c.wnd), c.type, c.logo), VlqxString(c.expected));
    }
}

TEST(BuildWrapperParameters, OnlyTheLow32BitsOfTheHandleCount) {
    if (sizeof(std::uintptr_t) <= 4) GTEST_SKIP() << "handles are 32 bits here";
    const std::uint64_t wide = 0x1234567880000005ull;
    EXPECT_EQ(BuildWrapperParameters(Wnd(static_cast<std::uintptr_t>(wide)), 1, nullptr),
              VlqxString(VLQX_TEXT("-handle=-2147483643 -type=1")));
}

// A 64-bit window handle is the sign extension of its 32-bit value: the command line's signed
// decimal must give such a handle back whole, the ones above 2^31 included.
TEST(WindowOnTheCommandLine, HandlesRoundTripThroughTheirSigned32BitForm) {
    struct HandleCase {
        std::int32_t value;
        const VlqxChar* text;
    };
    const HandleCase cases[] = {
        {918, VLQX_TEXT("-handle=918 -type=1")},
        {INT32_MAX, VLQX_TEXT("-handle=2147483647 -type=1")},
        {INT32_MIN, VLQX_TEXT("-handle=-2147483648 -type=1")},  // 2^31
        {static_cast<std::int32_t>(0x80000001u), VLQX_TEXT("-handle=-2147483647 -type=1")},
        {static_cast<std::int32_t>(0xC0DE0042u), VLQX_TEXT("-handle=-1059192766 -type=1")},
        {-1, VLQX_TEXT("-handle=-1 -type=1")},
    };
    for (const HandleCase& c : cases) {
        SCOPED_TRACE(c.value);
        // How the system hands such a handle out on this platform (LongToHandle).
        const PlatWnd wnd = Wnd(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(c.value)));
        EXPECT_EQ(WindowToLong(wnd), c.value);
        EXPECT_EQ(BuildWrapperParameters(wnd, 1, nullptr), VlqxString(c.text));
        const VlqxString text(c.text);
        const std::string digits(text.begin() + 8, text.begin() + text.find(' '));
        EXPECT_EQ(WindowFromLong(static_cast<std::int32_t>(std::stoll(digits))), wnd);
    }
    if (sizeof(std::uintptr_t) == 8) {
        // Above 2^31 on 64-bit Windows: all upper 32 bits are set.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(WindowFromLong(INT32_MIN)),
                  static_cast<std::uintptr_t>(0xFFFFFFFF80000000ull));
    }
}

// The companion's side: its arguments as the Windows rules split them.
std::vector<VlqxString> SplitAsTheCompanionDoes(const VlqxString& params) {
    std::vector<VlqxString> args;
#if defined(_WIN32)
    const std::wstring line = L"prog " + params;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    for (int i = 1; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
#else
    for (const std::string& a : PosixSplitCommandLine(Utf16ToUtf8(params))) args.push_back(U(a));
#endif
    return args;
}

TEST(BuildWrapperParameters, AnyLogoPathReachesTheCompanionUnchanged) {
    const VlqxChar* paths[] = {
        VLQX_TEXT("C:\\Logos\\mark.png"),
        VLQX_TEXT("C:\\My Logos\\a b.png"),
        VLQX_TEXT("C:\\a\"b.png"),
        VLQX_TEXT("a\\\\\"b\\"),
        VLQX_TEXT("C:\\Logos\\"),
        VLQX_TEXT("\\\\server\\share\\x\\\\"),
        VLQX_TEXT("\"\""),
        VLQX_TEXT(" \t "),
    };
    for (const VlqxChar* path : paths) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        const std::vector<VlqxString> expected = {VLQX_TEXT("-handle=7"), VLQX_TEXT("-type=2"),
                                                  VLQX_TEXT("-logo=") + VlqxString(path)};
        EXPECT_EQ(SplitAsTheCompanionDoes(BuildWrapperParameters(Wnd(7), 2, path)), expected);
    }
}

struct FakeProc {
    std::uint32_t pid;
    const VlqxChar* name;
};

// The process list the fakes walk, and what the probe did with it.
struct FakeSystem {
    bool snapshotTaken = true;
    std::vector<FakeProc> procs;
    std::vector<std::uint32_t> refused;
    std::size_t pos = 0;
    int snapshots = 0;
    int closes = 0;
    bool foreignHandle = false;
    bool readAfterClose = false;
    bool openBeforeClose = false;
    std::vector<std::uint32_t> opened;
    std::uint32_t windowPid = 0;  // the process behind the companion's window; 0: cannot tell
};
FakeSystem g_sys;

// A fresh fake system of these processes, as one row of a table describes it.
void UseFakeSystem(std::vector<FakeProc> procs, std::vector<std::uint32_t> refused,
                   bool snapshotTaken, std::uint32_t windowPid) {
    g_sys = FakeSystem{};
    g_sys.procs = std::move(procs);
    g_sys.refused = std::move(refused);
    g_sys.snapshotTaken = snapshotTaken;
    g_sys.windowPid = windowPid;
}

void InstallFakeProcesses() {
    g_platProcesses.ProcessSnapshot = []() -> void* {
        ++g_sys.snapshots;
        return g_sys.snapshotTaken ? &g_sys : nullptr;
    };
    g_platProcesses.ProcessNext = [](void* snapshot, bool first, PlatProcessEntry* entry) {
        if (snapshot != &g_sys) g_sys.foreignHandle = true;
        if (g_sys.closes > 0) g_sys.readAfterClose = true;
        if (first) g_sys.pos = 0;
        if (g_sys.pos >= g_sys.procs.size()) return false;
        const FakeProc& p = g_sys.procs[g_sys.pos++];
        *entry = PlatProcessEntry{};
        entry->pid = p.pid;
        const VlqxString name(p.name);
        name.copy(entry->exeFile, name.size());
        return true;
    };
    g_platProcesses.CloseSnapshot = [](void* snapshot) {
        if (snapshot != &g_sys) g_sys.foreignHandle = true;
        ++g_sys.closes;
    };
    g_platWindows.WindowProcessId = [](PlatWnd) { return g_sys.windowPid; };
    g_platProcesses.ProcessImageName = [](std::uint32_t pid, VlqxChar* name) {
        for (const FakeProc& p : g_sys.procs) {
            if (p.pid != pid) continue;
            const VlqxString image(p.name);
            name[image.copy(name, 259)] = 0;
            return true;
        }
        return false;
    };
    g_platProcesses.ProcessImagePath = [](std::uint32_t pid, VlqxChar* path, std::uint32_t) {
        for (const FakeProc& p : g_sys.procs) {
            if (p.pid != pid) continue;
            const VlqxString image = VLQX_TEXT("C:\\Users\\a\\") + VlqxString(p.name);
            path[image.copy(path, image.size())] = 0;
            return true;
        }
        return false;
    };
    g_platProcesses.OpenProcessFullAccess = [](std::uint32_t pid) {
        if (g_sys.closes == 0) g_sys.openBeforeClose = true;
        g_sys.opened.push_back(pid);
        for (std::uint32_t r : g_sys.refused)
            if (r == pid) return false;
        return true;
    };
}

struct ProbeCase {
    const char* name;
    std::vector<FakeProc> procs;
    std::vector<std::uint32_t> refused;
    bool running;
    std::vector<std::uint32_t> opened;
};

TEST(IsWrapperRunning, OpensOnlyTheFirstProcessOfTheImageName) {
    PlatformRestore restore;
    InstallFakeProcesses();
    const VlqxChar* const image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    const FakeProc host{4, VLQX_TEXT("host.exe")};
    const ProbeCase cases[] = {
        {"found", {host, {100, image}}, {}, true, {100}},
        {"other letter case", {host, {101, VLQX_TEXT("VELSIG_wpf_wrapper.EXE")}}, {}, true, {101}},
        {"first of two", {{102, image}, host, {103, image}}, {}, true, {102}},
        {"first refused, second never tried", {{104, image}, {105, image}}, {104}, false, {104}},
        {"refused", {{106, image}}, {106}, false, {106}},
        {"pid 0", {{0, image}, {107, image}}, {}, false, {}},
        {"names that only look alike",
         {{108, VLQX_TEXT("Velsig_WPF_Wrapper.exe.bak")},
          {109, VLQX_TEXT("Velsig_WPF_Wrapper")},
          {110, VLQX_TEXT("xVelsig_WPF_Wrapper.exe")},
          {111, VLQX_TEXT("Wrapper\\Velsig_WPF_Wrapper.exe")},
          {112, VLQX_TEXT("")}},
         {},
         false,
         {}},
        {"empty list", {}, {}, false, {}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_sys = FakeSystem{};
        g_sys.procs = c.procs;
        g_sys.refused = c.refused;
        EXPECT_EQ(IsWrapperRunning(), c.running);
        EXPECT_EQ(g_sys.opened, c.opened);
        EXPECT_EQ(g_sys.snapshots, 1);
        EXPECT_EQ(g_sys.closes, 1);
        EXPECT_FALSE(g_sys.foreignHandle);
        EXPECT_FALSE(g_sys.readAfterClose);
        EXPECT_FALSE(g_sys.openBeforeClose);
    }
}

// The opening's 21 is traced with the process that gave it: the walk's or the known window's.
TEST(IsWrapperRunning, ACompanionFoundIsNamedInTheTrace) {
    PlatformRestore restore;
    InstallFakeProcesses();
    const VlqxChar* const image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    struct Case {
        const char* name;
        std::vector<FakeProc> procs;
        std::uint32_t windowPid;
        std::vector<std::uint32_t> refused;
        const char* trace;
    };
    const Case cases[] = {
        {"found by the walk",
         {{4, VLQX_TEXT("host.exe")}, {100, image}},
         0,
         {},
         "IsWrapperRunning() found a companion running: pid=100 "
         "C:\\Users\\a\\Velsig_WPF_Wrapper.exe\n"},
        {"the known window's",
         {{200, image}},
         200,
         {},
         "IsWrapperRunning() found a companion "
         "running: pid=200 "
         "C:\\Users\\a\\Velsig_WPF_Wrapper.exe\n"},
        {"refused: none found", {{106, image}}, 0, {106}, ""},
        {"none", {{4, VLQX_TEXT("host.exe")}}, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFakeSystem(c.procs, c.refused, true, c.windowPid);
        if (c.windowPid != 0) g_hExeWnd.store(Wnd(0x55));
        support::TraceCapture trace;
        EXPECT_EQ(IsWrapperRunning(), c.trace[0] != 0);
        EXPECT_EQ(trace.Take(), c.trace);
        g_hExeWnd.store(nullptr);
    }
}

TEST(IsWrapperRunning, NoSnapshotMeansNotRunning) {
    PlatformRestore restore;
    InstallFakeProcesses();
    g_sys = FakeSystem{};
    g_sys.snapshotTaken = false;
    g_sys.procs = {{100, VLQX_TEXT("Velsig_WPF_Wrapper.exe")}};
    EXPECT_FALSE(IsWrapperRunning());
    EXPECT_TRUE(g_sys.opened.empty());
}

TEST(IsWrapperRunning, EachCallTakesAFreshSnapshot) {
    PlatformRestore restore;
    InstallFakeProcesses();
    g_sys = FakeSystem{};
    g_sys.procs = {{100, VLQX_TEXT("Velsig_WPF_Wrapper.exe")}};
    EXPECT_TRUE(IsWrapperRunning());
    g_sys.procs.clear();
    EXPECT_FALSE(IsWrapperRunning());
    EXPECT_EQ(g_sys.snapshots, 2);
    EXPECT_EQ(g_sys.closes, 2);
}

// While the companion's window is known, its own process answers without a walk; when that
// process cannot be told, is another program or may not be opened, the walk decides as before.
TEST(IsWrapperRunning, TheKnownCompanionAnswersWithoutAWalk) {
    PlatformRestore restore;
    InstallFakeProcesses();
    const VlqxChar* const image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    const VlqxChar* const other = VLQX_TEXT("editor.exe");
    struct Case {
        const char* name;
        std::uint32_t windowPid;
        std::vector<FakeProc> procs;
        bool snapshotTaken;
        std::vector<std::uint32_t> refused;
        bool running;
        int snapshots;
    };
    const Case cases[] = {
        {"alive", 200, {{200, image}}, true, {}, true, 0},
        {"alive, other letter case",
         200,
         {{200, VLQX_TEXT("velsig_wpf_wrapper.EXE")}},
         true,
         {},
         true,
         0},
        {"alive while no snapshot can be had", 200, {{200, image}}, false, {}, true, 0},
        {"window's process cannot be told", 0, {{300, image}}, true, {}, true, 1},
        {"window's process gone, no snapshot", 0, {}, false, {}, false, 1},
        {"process gone, its id not reused", 203, {{300, image}}, true, {}, true, 1},
        {"another program of that id, a companion elsewhere",
         201,
         {{201, other}, {300, image}},
         true,
         {},
         true,
         1},
        {"another program of that id, no companion", 201, {{201, other}}, true, {}, false, 1},
        {"may not be opened", 202, {{202, image}}, true, {202}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFakeSystem(c.procs, c.refused, c.snapshotTaken, c.windowPid);
        g_hExeWnd.store(Wnd(0x55));
        EXPECT_EQ(IsWrapperRunning(), c.running);
        EXPECT_EQ(g_sys.snapshots, c.snapshots);
        g_hExeWnd.store(nullptr);
    }
}

// What a wait takes for gone: the known window's absence; before a window is known, a walk that
// could look and found no companion. A probe that cannot look never ends a wait as gone.
TEST(ProbeCompanion, AWaitTakesForGoneOnlyWhatIsCertain) {
    PlatformRestore restore;
    InstallFakeProcesses();
    const VlqxChar* const image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    struct Case {
        const char* name;
        bool windowKnown, windowAlive, snapshotTaken;
        std::vector<FakeProc> procs;
        bool gone;
    };
    const Case cases[] = {
        {"window alive", true, true, true, {}, false},
        {"window alive, no snapshot", true, true, false, {}, false},
        {"window gone", true, false, true, {{100, image}}, true},
        {"no window yet, companion listed", false, false, true, {{100, image}}, false},
        {"no window yet, none listed", false, false, true, {}, true},
        {"no window yet, no snapshot", false, false, false, {}, false},
    };
    static bool alive = false;
    g_platWindows.IsWindow = [](PlatWnd) { return alive; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sys = FakeSystem{};
        g_sys.snapshotTaken = c.snapshotTaken;
        g_sys.procs = c.procs;
        alive = c.windowAlive;
        g_hExeWnd.store(c.windowKnown ? Wnd(0x66) : nullptr);
        EXPECT_EQ(WaitFindsCompanionGone(), c.gone);
        g_hExeWnd.store(nullptr);
    }
}

// A call closes a session only on gone: a live window whose process cannot be looked at is
// unknown; with no window known, nothing running is gone even when no snapshot could be had.
TEST(ProbeCompanion, ACallTellsRunningGoneAndUnknownApart) {
    PlatformRestore restore;
    InstallFakeProcesses();
    const VlqxChar* const image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    struct Case {
        const char* name;
        bool windowKnown, windowAlive, snapshotTaken;
        std::uint32_t windowPid;
        std::vector<FakeProc> procs;
        std::vector<std::uint32_t> refused;
        Presence presence;
    };
    const Case cases[] = {
        {"window alive, its process the companion",
         true,
         true,
         false,
         200,
         {{200, image}},
         {},
         PRESENT_RUNNING},
        {"window alive, its process refused",
         true,
         true,
         true,
         200,
         {{200, image}},
         {200},
         PRESENT_UNKNOWN},
        {"window alive, no snapshot", true, true, false, 0, {}, {}, PRESENT_UNKNOWN},
        {"window gone, a companion elsewhere",
         true,
         false,
         true,
         0,
         {{300, image}},
         {},
         PRESENT_RUNNING},
        {"window gone, none listed", true, false, true, 0, {}, {}, PRESENT_GONE},
        {"window gone, no snapshot", true, false, false, 0, {}, {}, PRESENT_GONE},
        {"no window, companion listed", false, false, true, 0, {{100, image}}, {}, PRESENT_RUNNING},
        {"no window, listed but refused",
         false,
         false,
         true,
         0,
         {{100, image}},
         {100},
         PRESENT_GONE},
        {"no window, no snapshot", false, false, false, 0, {}, {}, PRESENT_GONE},
    };
    static bool alive = false;
    g_platWindows.IsWindow = [](PlatWnd) { return alive; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFakeSystem(c.procs, c.refused, c.snapshotTaken, c.windowPid);
        alive = c.windowAlive;
        g_hExeWnd.store(c.windowKnown ? Wnd(0x66) : nullptr);
        EXPECT_EQ(ProbeCompanion(PROBE_CALL), c.presence);
        EXPECT_EQ(IsWrapperRunning(), c.presence == PRESENT_RUNNING);
        g_hExeWnd.store(nullptr);
    }
}

// The virtual clock of tests/support, by the names these tests use.
int& g_sleeps = support::g_clock.pauses;
std::uint64_t& g_now = support::g_clock.now;

struct ShellCall {
    int calls = 0;
    std::intptr_t result = 0;
    VlqxString file, params;
    std::uint8_t waitExeHandle = 0, waitReply = 0;
    std::int32_t exeReturn = 0;
};
ShellCall g_shell;

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSessionState();
        support::UseVirtualClock(0);
        g_shell = ShellCall{};
    }
    void TearDown() override { ResetSessionState(); }

    static void InstallFakeShell(std::intptr_t result) {
        g_shell.result = result;
        g_platProcesses.ShellStartHidden = [](const VlqxChar* file, const VlqxChar* params,
                                              void**) {
            ++g_shell.calls;
            g_shell.file = file;
            g_shell.params = params;
            g_shell.waitExeHandle = g_bWaitExeHandle.load();
            g_shell.waitReply = g_bWaitReply.load();
            g_shell.exeReturn = g_nExeReturn.load();
            return g_shell.result;
        };
    }

    // A failed start undoes nothing and waits for nothing.
    static void ExpectNoWait() {
        EXPECT_EQ(g_sleeps, 0);
        EXPECT_EQ(g_bWaitExeHandle.load(), 1);
        EXPECT_EQ(g_bWaitReply.load(), 1);
        EXPECT_EQ(g_nExeReturn.load(), RC_NO_REPLY);
    }

    PlatformRestore restore;
};

// Runs in an empty directory, so that no companion file is found below it.
class EmptyCurrentDirectory {
  public:
    EmptyCurrentDirectory() : old_(std::filesystem::current_path()) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = std::filesystem::temp_directory_path() / ("vlqx_launch_" + std::to_string(stamp));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~EmptyCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

  private:
    std::filesystem::path old_, dir_;
};

TEST_F(LaunchTest, MissingCompanionFileFailsAtOnce) {
    g_hDllWnd.store(Wnd(918));
    ResultCode rc = 0;
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    {
        EmptyCurrentDirectory empty;
        support::TraceCapture trace;
        rc = LaunchWrapper(1, nullptr, VLQX_COMPANION_FILE);
        out = trace.Take();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, RC_WRAPPER_STATE);
    EXPECT_EQ(out, "ShellExecute fail=0x2\n");
    ExpectNoWait();
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(LaunchTest, ShellErrorValuesUpTo32Fail) {
    const struct {
        std::intptr_t value;
        const char* out;
    } cases[] = {{5, "ShellExecute fail=0x5\n"}, {32, "ShellExecute fail=0x20\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ResetSessionState();
        g_shell = ShellCall{};
        g_nExeReturn.store(0);
        g_hDllWnd.store(Wnd(918));
        InstallFakeShell(c.value);
        support::TraceCapture trace;
        const ResultCode rc =
            LaunchWrapper(1, VLQX_TEXT("C:\\Logos\\mark.png"), VLQX_COMPANION_FILE);
        EXPECT_EQ(trace.Take(), c.out);
        EXPECT_EQ(rc, RC_WRAPPER_STATE);
        EXPECT_EQ(g_shell.calls, 1);
        EXPECT_EQ(g_shell.file, VlqxString(VLQX_TEXT("Wrapper\\Velsig_WPF_Wrapper.exe")));
        EXPECT_EQ(g_shell.params,
                  VlqxString(VLQX_TEXT("-handle=918 -type=1 -logo=\"C:\\Logos\\mark.png\"")));
        // Both waits and the preset code are in place before the shell is asked.
        EXPECT_EQ(g_shell.waitExeHandle, 1);
        EXPECT_EQ(g_shell.waitReply, 1);
        EXPECT_EQ(g_shell.exeReturn, RC_NO_REPLY);
        ExpectNoWait();
    }
}

// What the message thread stores when the companion announces its window and answers the start.
void CompanionStarted(ResultCode code) {
    g_nExeReturn.store(code);
    g_bWaitReply.store(0);
    g_bWaitExeHandle.store(0);
}

TEST_F(LaunchTest, CodeBeforeWindowNoticeEndsTheSecondWaitAtOnce) {
    InstallFakeShell(33);
    // Stands in for the message thread: the code and both notices arrive during the first pause.
    support::g_clock.duringPause = [] {
        if (g_sleeps == 1) CompanionStarted(7);
    };
    support::TraceCapture trace;
    const ResultCode rc = LaunchWrapper(3, nullptr, VLQX_COMPANION_FILE);
    EXPECT_EQ(trace.Take(), "ShellExecute success.\nTRELM_Inital result=7\n");
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(g_sleeps, 1);
    EXPECT_EQ(g_shell.params, VlqxString(VLQX_TEXT("-handle=0 -type=3")));
}

// A companion that ended without its closing notice left its window behind; the next start,
// slower than one gone check, must not be taken for gone because that old window is missing.
TEST_F(LaunchTest, SlowStartAfterASilentPredecessorIsNotTakenForGone) {
    InstallFakeShell(33);
    InstallFakeProcesses();
    g_sys = FakeSystem{};
    g_sys.procs = {{400, VLQX_TEXT("Velsig_WPF_Wrapper.exe")}};  // the new companion runs
    g_hExeWnd.store(Wnd(0x1234));                                // the old one's window
    g_platWindows.IsWindow = [](PlatWnd w) { return w == Wnd(0x5678); };
    support::g_clock.duringPause = [] {
        if (g_now >= 1500 && g_bWaitExeHandle.load() != 0) {
            g_hExeWnd.store(Wnd(0x5678));
            CompanionStarted(0);
        }
    };
    support::TraceCapture trace;
    const ResultCode rc = LaunchWrapper(2, nullptr, VLQX_COMPANION_FILE);
    EXPECT_EQ(trace.Take(), "ShellExecute success.\nTRELM_Inital result=0\n");
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(g_hExeWnd.load(), Wnd(0x5678));
}

}  // namespace
