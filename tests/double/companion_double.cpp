// companion_double.cpp: a scripted stand-in for the companion signing process, for tests.
//
// It speaks the real channel through the platform layer. The file named by VLQX_DOUBLE_SCRIPT
// says what to do on each event, one line per occurrence (the last line repeats):
//   <event> <action>; <action>; ...
// events: start version serial abort uninitial sign logo
// actions: handle | return N | text KIND STRING | textrep KIND CHAR COUNT | textnonul KIND STRING
//          | result JSON | closing | exit | quit | sleep MS | none
//          | textafter KIND WORD MORE
//                              the text WORD, a NUL, then MORE and a NUL, in one payload
//          | notice W L        send the registered message with wParam W and lParam L
//          | postnotice W L    post it instead
//          | wmclose           send WM_CLOSE to the library's window
//          | window            log "window N", its own window as a signed decimal
//          | mark TEXT         log "mark TEXT": every message sent before it has been handled
//          | hang MS           as the event's first action: sleep inside the handler of the
//                              message that caused it, so that the sender's send does not return
//          | bigresult MB      a decodable result of about MB megabytes (UTF-16): one ImageData
//                              text of MB/2 mebi characters
//          | flood N W L       post the registered message N times with wParam W, lParam L
// What it receives is appended to the file named by VLQX_DOUBLE_LOG, one line each. Once the
// library's window is gone it lives one more second, so that what the library posted as it went
// still arrives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "text/utf.h"
#include "wire/protocol.h"

namespace {

PlatWnd g_self = nullptr;
PlatWnd g_library = nullptr;
std::uint32_t g_message = 0;
std::map<std::string, std::vector<std::string>> g_script;
std::map<std::string, std::size_t> g_seen;
std::deque<std::string> g_pending;  // actions run from the loop, after the handler returned
bool g_done = false;

const std::map<std::string, std::string> kDefaults = {
    {"start", "handle; return 0"},
    {"version", "text 0 DOUBLE-VERSION 1.0"},
    {"serial", "text 1 DOUBLE-SERIAL 0001"},
    {"abort", "return 0"},
    {"uninitial", "return 0; quit"},
    {"sign",
     "return 0; result {\"ErrorCode\":0,\"SessionId\":"
     "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\",\"ImageFile\":[\"sig.png\"]}"},
    {"logo", "return 0"},
};

void Log(const std::string& line) {
    const char* path = std::getenv("VLQX_DOUBLE_LOG");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void LoadScript() {
    const char* path = std::getenv("VLQX_DOUBLE_SCRIPT");
    if (path == nullptr) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string event = line.substr(0, space);
        g_script[event].push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
}

void RunHang();

// Queues the actions for the next occurrence of the event.
void OnEvent(const std::string& event) {
    std::string actions;
    auto it = g_script.find(event);
    if (it != g_script.end() && !it->second.empty()) {
        const std::size_t n = g_seen[event]++;
        actions = it->second[std::min(n, it->second.size() - 1)];
    } else {
        actions = kDefaults.at(event);
    }
    // "; " separates actions; a result or text takes the rest of its action.
    std::size_t pos = 0;
    while (pos <= actions.size()) {
        const std::size_t next = actions.find("; ", pos);
        g_pending.push_back(Trim(actions.substr(pos, next - pos)));
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    RunHang();
}

// A leading "hang MS" runs here, inside the window procedure, not from the loop.
void RunHang() {
    if (g_pending.empty() || g_pending.front().compare(0, 5, "hang ") != 0) return;
    const std::uint32_t ms = static_cast<std::uint32_t>(std::stoul(g_pending.front().substr(5)));
    g_pending.pop_front();
    Log("hang " + std::to_string(ms));
    g_platThreads.Sleep(ms);
}

void SendText(std::uint32_t kind, VlqxString text, bool withNul) {
    if (withNul) text.push_back(0);
    PlatCopyData record{kind, static_cast<std::uint32_t>(text.size() * sizeof(VlqxChar)),
                        text.empty() ? nullptr : &text[0]};
    g_platWindows.Send(g_library, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(g_self),
                       reinterpret_cast<PlatLParam>(&record));
}

void Notify(std::uint32_t notice, PlatLParam value) {
    g_platWindows.Send(g_library, g_message, notice, value);
}

void Quit() {
    Notify(NTF_EXE_CLOSING, 0);
    g_platWindows.DestroyWindow(g_self);
    g_done = true;
}

void RunAction(const std::string& action) {
    std::istringstream in(action);
    std::string verb;
    in >> verb;
    std::string rest;
    std::getline(in, rest);
    rest = Trim(rest);
    if (verb == "handle") {
        Notify(NTF_EXE_HANDLE, reinterpret_cast<PlatLParam>(g_self));
    } else if (verb == "return") {
        Notify(NTF_EXE_RETURN, static_cast<PlatLParam>(std::stol(rest)));
    } else if (verb == "text" || verb == "textnonul") {
        const std::size_t space = rest.find(' ');
        const std::uint32_t kind = static_cast<std::uint32_t>(std::stoul(rest.substr(0, space)));
        const std::string body = space == std::string::npos ? "" : rest.substr(space + 1);
        SendText(kind, Utf8ToUtf16(body), verb == "text");
    } else if (verb == "textafter") {
        std::istringstream args(rest);
        unsigned kind = 0;
        std::string word, more;
        args >> kind >> word >> more;
        VlqxString text = Utf8ToUtf16(word);
        text.push_back(0);
        SendText(kind, text + Utf8ToUtf16(more), true);
    } else if (verb == "textrep") {
        std::istringstream args(rest);
        unsigned kind = 0, count = 0;
        std::string c;
        args >> kind >> c >> count;
        SendText(kind, VlqxString(count, static_cast<VlqxChar>(c[0])), true);
    } else if (verb == "result") {
        SendText(CD_SIGN_RESULT, Utf8ToUtf16(rest), true);
    } else if (verb == "closing") {
        Notify(NTF_EXE_CLOSING, 0);
    } else if (verb == "exit") {
        Log("exit");
        std::_Exit(0);
    } else if (verb == "quit") {
        Quit();
    } else if (verb == "sleep") {
        g_platThreads.Sleep(static_cast<std::uint32_t>(std::stoul(rest)));
    } else if (verb == "notice" || verb == "postnotice") {
        std::istringstream args(rest);
        unsigned long long wParam = 0;
        long long lParam = 0;
        args >> wParam >> lParam;
        if (verb == "notice")
            Notify(static_cast<std::uint32_t>(wParam), static_cast<PlatLParam>(lParam));
        else
            g_platWindows.Post(g_library, g_message, static_cast<PlatWParam>(wParam),
                               static_cast<PlatLParam>(lParam));
    } else if (verb == "wmclose") {
        g_platWindows.Send(g_library, PLAT_WM_CLOSE, 0, 0);
    } else if (verb == "window") {
        Log("window " +
            std::to_string(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(g_self))));
    } else if (verb == "mark") {
        Log("mark " + rest);
    } else if (verb == "bigresult") {
        const std::size_t bytes = std::stoul(rest) << 19;
        SendText(CD_SIGN_RESULT,
                 Utf8ToUtf16("{\"ErrorCode\":0,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-"
                             "a4b5c6d7e8f9\",\"ImageFile\":[],\"ImageData\":[\"" +
                             std::string(bytes, 'A') + "\"]}"),
                 true);
    } else if (verb == "flood") {
        std::istringstream args(rest);
        unsigned long count = 0, wParam = 0;
        long long lParam = 0;
        args >> count >> wParam >> lParam;
        unsigned long failed = 0;
        for (unsigned long i = 0; i < count; ++i)
            if (!g_platWindows.Post(g_library, g_message, static_cast<PlatWParam>(wParam),
                                    static_cast<PlatLParam>(lParam)))
                ++failed;
        Log("flood failed " + std::to_string(failed));
    }
}

std::string Hex(const unsigned char* data, std::size_t n) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

void OnCopyData(PlatWParam from, const PlatCopyData& record) {
    const unsigned char* bytes = static_cast<const unsigned char*>(record.lpData);
    std::ostringstream line;
    line << "copydata kind=" << record.dwData << " size=" << record.cbData
         << " from=" << (reinterpret_cast<PlatWnd>(from) == g_library ? "library" : "other");
    if (record.dwData == CD_LOGO_IMAGE) {
        const VlqxString text = PayloadText(record.lpData, record.cbData);
        bool zeros = true;
        for (std::size_t i = (text.size() + 1) * sizeof(VlqxChar); i < record.cbData; ++i)
            zeros = zeros && bytes[i] == 0;
        line << " chars=" << text.size() << " tailzero=" << zeros << " text=" << Utf16ToUtf8(text);
        Log(line.str());
        OnEvent("logo");
    } else if (record.dwData == CD_START_SIGN) {
        line << " head=" << Hex(bytes, std::min<std::size_t>(8, record.cbData)) << " tail="
             << Hex(bytes + record.cbData - std::min<std::size_t>(8, record.cbData),
                    std::min<std::size_t>(8, record.cbData));
        Log(line.str());
        OnEvent("sign");
    } else {
        Log(line.str());
    }
}

PlatResult DoubleProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == PLAT_WM_COPYDATA && lParam != 0) {
        OnCopyData(wParam, *reinterpret_cast<const PlatCopyData*>(lParam));
        return 0;
    }
    if (g_message != 0 && msg == g_message) {
        Log("cmd " + std::to_string(wParam) + " lparam=" + std::to_string(lParam));
        switch (wParam) {
            case CMD_GET_VERSION:
                OnEvent("version");
                break;
            case CMD_GET_SERIAL:
                OnEvent("serial");
                break;
            case CMD_ABORT:
                OnEvent("abort");
                break;
            case CMD_UNINITIAL:
                OnEvent("uninitial");
                break;
            default:
                break;
        }
        return 0;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) {
        args += (i > 1 ? "|" : "");
        args += argv[i];
        if (std::strncmp(argv[i], "-handle=", 8) == 0)
            g_library = reinterpret_cast<PlatWnd>(
                static_cast<std::intptr_t>(std::strtol(argv[i] + 8, nullptr, 10)));
    }
    Log("pid " + std::to_string(getpid()));
    Log("args " + args);
    LoadScript();
    const VlqxChar* cls = VLQX_TEXT("Velsig companion double");
    if (!g_platWindows.RegisterWindowClass(cls, DoubleProc)) return 3;
    g_self = g_platWindows.CreateMessageWindow(cls, VLQX_TEXT("companion double"));
    if (g_self == nullptr) return 4;
    g_message = g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME);
    OnEvent("start");
    PlatMsg msg{};
    std::uint32_t idle = 0;
    std::uint32_t end = 120000;
    // Lives at most two minutes, and at most a second beyond the library's window.
    for (std::uint32_t elapsed = 0; !g_done && elapsed < end;) {
        while (!g_pending.empty() && !g_done) {
            const std::string action = g_pending.front();
            g_pending.pop_front();
            RunAction(action);
        }
        if (g_platCompanion.Peek(&msg)) {
            g_platWindows.Dispatch(&msg);
            continue;
        }
        g_platThreads.Sleep(1);
        ++elapsed;
        if (++idle >= 500) {
            idle = 0;
            if (end > elapsed + 1000 && !g_platWindows.IsWindow(g_library)) end = elapsed + 1000;
        }
    }
    Log("end");
    return 0;
}
