// bench_core.cpp: the measurements made in process with the library's logic (vlqx_core): the
// channel's own round trip (the floor), the companion's own start (each paired with a
// VLQX7310_Initial), and the sign-result decoding against nlohmann's parse.
//
//   bench_core [--floor N] [--starts N] [--decode-1mb N] [--decode-10mb N]
//   bench_core --peer HANDLE      (the floor's other process, started by the first form)
// Run it where Wrapper/ holds the product companion. Prints "@bench" records.
#include <CLI/CLI.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_os.h"
#include "launch/launch.h"
#include "messaging/message_window.h"
#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "result/sign_result.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "text/utf.h"
#include "wire/protocol.h"

namespace {

using bench::Clock;

const VlqxChar* const kFloorMessage = VLQX_TEXT("VlqxBenchFloor");
constexpr PlatWParam kFloorHello = 0;
constexpr PlatWParam kFloorEcho = 1;
constexpr PlatWParam kFloorQuit = 2;

std::uint32_t g_floorMsg = 0;
std::uint32_t g_companionMsg = 0;
bool g_peerDone = false;

const VlqxChar* const kClientClass = VLQX_TEXT("VlqxBenchClient");

// What the client windows have heard, stamped as it arrived; the start's window has a thread
// of its own, as the library's has.
std::mutex g_heardLock;
std::condition_variable g_heardChanged;
struct Heard {
    PlatWnd peer = nullptr;
    PlatWnd exe = nullptr;
    bool gotReturn = false;
    std::int32_t code = 0;
    bool closing = false;
    Clock::time_point atHandle;
    Clock::time_point atReturn;
} g_heard;

VlqxString Text(const std::string& ascii) { return VlqxString(ascii.begin(), ascii.end()); }

PlatResult ClientProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    const Clock::time_point now = Clock::now();
    if (msg == g_floorMsg && wParam == kFloorHello) {
        std::lock_guard<std::mutex> lock(g_heardLock);
        g_heard.peer = reinterpret_cast<PlatWnd>(lParam);
        return 1;
    }
    if (msg == g_companionMsg && g_companionMsg != 0) {
        std::lock_guard<std::mutex> lock(g_heardLock);
        if (wParam == NTF_EXE_HANDLE && g_heard.exe == nullptr) {
            g_heard.atHandle = now;
            g_heard.exe = reinterpret_cast<PlatWnd>(lParam);
        } else if (wParam == NTF_EXE_RETURN && !g_heard.gotReturn) {
            g_heard.atReturn = now;
            g_heard.gotReturn = true;
            g_heard.code = static_cast<std::int32_t>(lParam);
        } else if (wParam == NTF_EXE_CLOSING) {
            g_heard.closing = true;
        }
        g_heardChanged.notify_all();
        return 0;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

PlatResult PeerProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == g_floorMsg && wParam == kFloorEcho) return lParam + 1;
    if (msg == g_floorMsg && wParam == kFloorQuit) {
        g_peerDone = true;
        return 0;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

// Handles the calling thread's messages until done() or limitMs have passed.
template <typename Done>
bool PumpUntil(Done done, double limitMs) {
    const Clock::time_point start = Clock::now();
    PlatMsg msg{};
    while (!done()) {
        if (bench::MsSince(start) > limitMs) return false;
        if (g_platCompanion.Peek(&msg)) {
            g_platWindows.Dispatch(&msg);
            continue;
        }
        bench::WaitForMessages(5);
    }
    return true;
}

PlatWnd MakeWindow(const VlqxChar* cls, PlatWndProc proc) {
    if (!g_platWindows.RegisterWindowClass(cls, proc)) return nullptr;
    g_floorMsg = g_platWindows.RegisterMessage(kFloorMessage);
    g_companionMsg = g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME);
    return g_platWindows.CreateMessageWindow(cls, cls);
}

std::string HandleText(PlatWnd wnd) {
    return std::to_string(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd))));
}

// The floor's other process: answers every echo until told to quit or the client is gone.
int RunPeer(std::intptr_t clientHandle) {
    const PlatWnd client = reinterpret_cast<PlatWnd>(clientHandle);
    const PlatWnd self = MakeWindow(VLQX_TEXT("VlqxBenchPeer"), PeerProc);
    if (self == nullptr) return 3;
    g_platWindows.Send(client, g_floorMsg, kFloorHello, reinterpret_cast<PlatLParam>(self));
    Clock::time_point nextCheck = Clock::now();
    PlatMsg msg{};
    while (!g_peerDone) {
        if (g_platCompanion.Peek(&msg)) {
            g_platWindows.Dispatch(&msg);
            continue;
        }
        if (Clock::now() >= nextCheck) {
            nextCheck = Clock::now() + std::chrono::milliseconds(500);
            if (!g_platWindows.IsWindow(client)) break;
        }
        bench::WaitForMessages(100);
    }
    g_platWindows.DestroyWindow(self);
    return 0;
}

void MeasureFloor(PlatWnd client, int calls) {
    const std::string peerFile = std::string("bench_core") + bench::ProgramSuffix();
    const VlqxString args = Text("--peer " + HandleText(client));
    if (g_platProcesses.ShellStartHidden(Text(peerFile).c_str(), args.c_str(), nullptr) <= 32 ||
        !PumpUntil(
            [] {
                std::lock_guard<std::mutex> lock(g_heardLock);
                return g_heard.peer != nullptr;
            },
            20000)) {
        bench::Record("error floor: the peer process did not come up");
        return;
    }
    std::vector<double> ms;
    int wrong = 0;
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        const PlatResult answer = g_platWindows.Send(g_heard.peer, g_floorMsg, kFloorEcho, i);
        ms.push_back(bench::MsSince(start));
        if (answer != i + 1) ++wrong;
    }
    g_platWindows.Post(g_heard.peer, g_floorMsg, kFloorQuit, 0);
    bench::RecordLatency("floor", "Send", ms);
    if (wrong != 0) bench::Record("error floor: " + std::to_string(wrong) + " wrong answers");
}

// Waits until what the start's window has heard satisfies done; false after 20 s.
template <typename Done>
bool AwaitHeard(Done done) {
    std::unique_lock<std::mutex> lock(g_heardLock);
    return g_heardChanged.wait_for(lock, std::chrono::seconds(20), done);
}

void IgnoreResult(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

// Starts the companion as the library does: from this thread, with a window whose own thread
// takes the companion's notices in place of the library's.
void MeasureCompanionStart(int starts) {
    std::atomic<bool> stop{false};
    std::atomic<PlatWnd> window{nullptr};
    std::thread pump([&] {
        const PlatWnd own = g_platWindows.CreateMessageWindow(kClientClass, kClientClass);
        window.store(own);
        if (own == nullptr) return;
        PlatMsg msg{};
        while (!stop.load()) {
            if (g_platCompanion.Peek(&msg))
                g_platWindows.Dispatch(&msg);
            else
                bench::WaitForMessages(5);
        }
        g_platWindows.DestroyWindow(own);
    });
    const Clock::time_point created = Clock::now();
    while (window.load() == nullptr && bench::MsSince(created) < 5000) g_platThreads.Sleep(1);
    const VlqxString params = BuildWrapperParameters(window.load(), 2, nullptr);
    std::vector<double> toWindow, toCode, walk, paired, pairDiff;
    int failed = window.load() == nullptr ? starts : 0;
    for (int i = 0; i < starts && window.load() != nullptr; ++i) {
        // The previous companion must be gone, or its exit would be timed with this start.
        const Clock::time_point waitStart = Clock::now();
        while (IsWrapperRunning() && bench::MsSince(waitStart) < 10000) g_platThreads.Sleep(1);
        // What VLQX7310_Initial does before its start: with no session, the probe walks every
        // process.
        const Clock::time_point walkStart = Clock::now();
        if (IsWrapperRunning()) ++failed;
        walk.push_back(bench::MsSince(walkStart));
        {
            std::lock_guard<std::mutex> lock(g_heardLock);
            g_heard = Heard{};
        }
        const Clock::time_point start = Clock::now();
        if (g_platProcesses.ShellStartHidden(VLQX_COMPANION_FILE, params.c_str(), nullptr) <= 32 ||
            !AwaitHeard([] { return g_heard.gotReturn; })) {
            ++failed;
            continue;
        }
        PlatWnd exe;
        {
            std::lock_guard<std::mutex> lock(g_heardLock);
            exe = g_heard.exe;
            if (g_heard.code != 0) ++failed;
            toWindow.push_back(bench::MsBetween(start, g_heard.atHandle));
            toCode.push_back(bench::MsBetween(start, g_heard.atReturn));
        }
        g_platWindows.Post(exe, g_companionMsg, CMD_UNINITIAL, 0);
        if (!AwaitHeard([] { return g_heard.closing; })) ++failed;
        // The same start through VLQX7310_Initial right after it: a start under Wine varies
        // by tens of milliseconds over a run, the two of one pair far less.
        const Clock::time_point goneStart = Clock::now();
        while (IsWrapperRunning() && bench::MsSince(goneStart) < 10000) g_platThreads.Sleep(1);
        const Clock::time_point initialStart = Clock::now();
        const ResultCode code = VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult);
        const double initialMs = bench::MsSince(initialStart);
        if (code != RC_OK) {
            ++failed;
            continue;
        }
        paired.push_back(initialMs);
        pairDiff.push_back(initialMs - toCode.back());
        if (VLQX7310_UnInitial() != RC_OK) ++failed;
    }
    const Clock::time_point waitStart = Clock::now();
    while (IsWrapperRunning() && bench::MsSince(waitStart) < 10000) g_platThreads.Sleep(1);
    stop.store(true);
    pump.join();
    bench::RecordLatency("start", "companion-window-notice", toWindow);
    bench::RecordLatency("start", "companion-start-code", toCode);
    bench::RecordLatency("start", "probe-walk", walk);
    bench::RecordLatency("start", "paired-Initial", paired);
    bench::RecordLatency("start", "paired-difference", pairDiff);
    if (failed != 0)
        bench::Record("error companion start: " + std::to_string(failed) + " starts failed");
}

// A result as the companion writes it, about units UTF-16 units long: two file names with
// non-ASCII letters, the PNG as base64 and the pen samples.
VlqxString ResultText(std::size_t units) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint32_t seed = 12345;
    std::string png = "png:";
    while (png.size() < units * 3 / 4) {
        seed = seed * 1103515245u + 12345u;
        png.push_back(kAlphabet[(seed >> 16) % 64]);
    }
    std::string pen = "pen:";
    for (int t = 0; pen.size() < units / 4 - 200; t += 7)
        pen += std::to_string(t % 400) + " " + std::to_string(t % 200) + " 0.8 " +
               std::to_string(t) + "\n";
    const std::string guid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const nlohmann::json doc = {
        {"ErrorCode", 0},
        {"SessionId", guid},
        {"ImageFile",
         {"C:\\Users\\Zo\xc3\xab\\\xe7\xbd\xb2\xe5\x90\x8d\\" + guid + ".png",
          "C:\\Users\\Zo\xc3\xab\\\xe7\xbd\xb2\xe5\x90\x8d\\" + guid + ".pen.txt"}},
        {"ImageData", {png, pen}}};
    return Utf8ToUtf16(doc.dump());
}

// The reference conversion: a plain loop, pairs joined, nothing checked.
std::string PlainUtf8(const VlqxString& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t g_delivered = 0;

void CountResult(std::int32_t, VlqxGuid, std::vector<VlqxString> files,
                 std::vector<VlqxString> data) {
    for (const VlqxString& s : files) g_delivered += s.size();
    for (const VlqxString& s : data) g_delivered += s.size();
}

void MeasureDecode(const char* label, std::size_t units, int reps) {
    if (reps <= 0) return;
    const VlqxString text = ResultText(units);
    std::vector<VlqxChar> payload(text.begin(), text.end());
    payload.push_back(0);
    const std::uint32_t bytes = static_cast<std::uint32_t>(payload.size() * sizeof(VlqxChar));
    g_pfnSignResult.store(CountResult);
    std::vector<double> decode, withPayload, reference;
    std::size_t parsed = 0;
    for (int i = 0; i < reps; ++i) {
        g_delivered = 0;
        Clock::time_point start = Clock::now();
        HandleSignResult(text);
        decode.push_back(bench::MsSince(start));
        const std::size_t delivered = g_delivered;

        // The route of a delivered result: read in the received payload, not copied out first.
        start = Clock::now();
        HandleSignResultPayload(payload.data(), bytes);
        withPayload.push_back(bench::MsSince(start));

        start = Clock::now();
        const nlohmann::json doc = nlohmann::json::parse(PlainUtf8(text));
        reference.push_back(bench::MsSince(start));
        parsed += doc.size();
        if (delivered < units / 2) bench::Record(std::string("error decode ") + label);
    }
    g_pfnSignResult.store(nullptr);
    bench::Record(std::string("decode ") + label + " " + std::to_string(text.size()) + " " +
                  std::to_string(reps) + " " + bench::Fixed(bench::Median(decode)) + " " +
                  bench::Fixed(bench::Median(withPayload)) + " " +
                  bench::Fixed(bench::Median(reference)) + " " + std::to_string(parsed / reps));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"VLQX7310 benchmark, in process with the library's logic"};
    int floorCalls = 1000, starts = 50, decode1 = 20, decode10 = 5;
    std::intptr_t peer = 0;
    app.add_option("--floor", floorCalls, "round trips of the channel's own Send");
    app.add_option("--starts", starts, "direct starts of the companion (simulated pad)");
    app.add_option("--decode-1mb", decode1, "decodings of a 1 MB result");
    app.add_option("--decode-10mb", decode10, "decodings of a 10 MB result");
    app.add_option("--peer", peer, "run as the floor's other process for this window");
    CLI11_PARSE(app, argc, argv);
    if (peer != 0) return RunPeer(peer);

    const PlatWnd client = MakeWindow(kClientClass, ClientProc);
    if (client == nullptr || g_floorMsg == 0 || g_companionMsg == 0) {
        bench::Record("error no window");
        return 1;
    }
    if (floorCalls > 0) MeasureFloor(client, floorCalls);
    if (starts > 0) {
        // The library's own window and thread, for the Initial paired with each direct start.
        VLQX7310_SetTrace(VLQX_TRACE_OFF, nullptr, nullptr);
        LibraryEntry(kDllProcessAttach, nullptr);
        for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i) g_platThreads.Sleep(5);
        MeasureCompanionStart(starts);
        LibraryEntry(kDllProcessDetach, nullptr);
    }
    MeasureDecode("1MB", 1u << 20, decode1);
    MeasureDecode("10MB", 10u << 20, decode10);
    g_platWindows.DestroyWindow(client);
    return 0;
}
