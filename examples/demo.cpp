// demo.cpp: a console host that runs one whole signing session through the library.
//
//   demo [--type N] [--logo PATH] [--set-logo PATH] [--out DIR] [--timeout SECONDS]
//        [--width W] [--height H] [--ink AARRGGBB] [--ink-width N] [--pen FILE] [--prompt TEXT]
// --set-logo sends its logo with VLQX7310_SetLogoImage in place of the --logo one.
// Run it where Wrapper/ holds the companion. Its own lines start with "demo: "; the library's
// trace lines go to the same output. Exit code 0 only when every call and the signing succeeded.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vlqx7310.h"

namespace {

struct Options {
    std::int32_t type = 2;
    std::string logo;
    std::string setLogo;
    std::string out = "signatures";
    int timeoutSeconds = 60;
    std::int32_t width = 400;
    std::int32_t height = 200;
    std::uint32_t ink = 0xFF1A2B8Cu;
    std::int32_t inkWidth = 3;
    std::string pen;
    std::string prompt = "Please sign";
};

struct Result {
    bool arrived = false;
    std::int32_t code = 0;
    VlqxGuid guid{};
    std::vector<VlqxString> files;
    std::vector<VlqxString> data;
};

std::mutex g_lock;
std::condition_variable g_arrived;
Result g_result;

// Runs on the library's message thread: store and signal, nothing else.
void OnResult(std::int32_t code, VlqxGuid guid, std::vector<VlqxString> files,
              std::vector<VlqxString> data) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_result.arrived = true;
    g_result.code = code;
    g_result.guid = guid;
    g_result.files = std::move(files);
    g_result.data = std::move(data);
    g_arrived.notify_all();
}

std::string Utf8(const VlqxString& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() &&
            static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<std::uint16_t>(text[i + 1]) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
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

VlqxString TextOf(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    const std::u16string text = path.u16string();
    return VlqxString(text.begin(), text.end());
#endif
}

std::filesystem::path PathOf(const VlqxString& text) {
#if defined(_WIN32)
    return std::filesystem::path(text);
#else
    return std::filesystem::path(std::u16string(text.begin(), text.end()));
#endif
}

VlqxString TextOf(const std::string& ascii) { return VlqxString(ascii.begin(), ascii.end()); }

// Copies text into a fixed field with its NUL; false when it does not fit.
template <std::size_t N>
bool Fill(VlqxChar (&field)[N], const VlqxString& text) {
    if (text.size() >= N) return false;
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = 0;
    return true;
}

std::string GuidText(const VlqxGuid& g) {
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void Say(const std::string& line) {
    std::printf("demo: %s\n", line.c_str());
    std::fflush(stdout);
}

bool Report(const char* call, ResultCode code) {
    Say(std::string(call) + " " + std::to_string(code));
    return code == RC_OK;
}

// Takes a reply text: false for none or an empty one.
bool ReportText(const char* call, VlqxChar* text) {
    const bool ok = text != nullptr && text[0] != 0;
    Say(std::string(call) + " " + (text == nullptr ? "(refused)" : "\"" + Utf8(text) + "\""));
    VLQX7310_FreeText(text);
    return ok;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--type") {
            o->type = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
        } else if (name == "--logo") {
            o->logo = value;
        } else if (name == "--set-logo") {
            o->setLogo = value;
        } else if (name == "--out") {
            o->out = value;
        } else if (name == "--timeout") {
            o->timeoutSeconds = std::atoi(value);
        } else if (name == "--width") {
            o->width = std::atoi(value);
        } else if (name == "--height") {
            o->height = std::atoi(value);
        } else if (name == "--ink") {
            o->ink = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
        } else if (name == "--ink-width") {
            o->inkWidth = std::atoi(value);
        } else if (name == "--pen") {
            o->pen = value;
        } else if (name == "--prompt") {
            o->prompt = value;
        } else {
            return false;
        }
    }
    return true;
}

bool MakeBlock(const Options& o, SignParamBlock* block) {
    std::error_code error;
    const std::filesystem::path out = std::filesystem::absolute(o.out, error);
    std::filesystem::create_directories(out, error);
    if (!std::filesystem::is_directory(out)) {
        Say("cannot create " + o.out);
        return false;
    }
    *block = SignParamBlock{};
    if (!Fill(block->outputFolder, TextOf(out)) || !Fill(block->prompt, TextOf(o.prompt)) ||
        (!o.pen.empty() &&
         !Fill(block->penSamplesFile, TextOf(std::filesystem::absolute(o.pen, error))))) {
        Say("a path or the prompt is too long");
        return false;
    }
    block->width = o.width;
    block->height = o.height;
    block->inkColor = o.ink;
    block->inkWidth = o.inkWidth;
    return true;
}

// Waits for the result; after the timeout the signing is aborted and its result awaited briefly.
bool AwaitResult(int timeoutSeconds) {
    std::unique_lock<std::mutex> lock(g_lock);
    if (g_arrived.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                           [] { return g_result.arrived; }))
        return true;
    lock.unlock();
    Say("no result after " + std::to_string(timeoutSeconds) + " s");
    Report("Abort", VLQX7310_Abort());
    lock.lock();
    g_arrived.wait_for(lock, std::chrono::seconds(5), [] { return g_result.arrived; });
    return false;
}

void PrintResult() {
    std::lock_guard<std::mutex> lock(g_lock);
    Say("result " + std::to_string(g_result.code) + " session " + GuidText(g_result.guid));
    for (const VlqxString& file : g_result.files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(PathOf(file), error);
        Say("file " + Utf8(file) + " (" + (error ? "missing" : std::to_string(size) + " bytes") +
            ")");
    }
    for (const VlqxString& data : g_result.data) {
        const std::string text = Utf8(data);
        Say("data " + text.substr(0, text.find(':')) + " " + std::to_string(text.size()) +
            " characters");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: demo [--type N] [--logo PATH] [--set-logo PATH] [--out DIR] "
                     "[--timeout S] "
                     "[--width W] [--height H] [--ink AARRGGBB] [--ink-width N] "
                     "[--pen FILE] [--prompt TEXT]\n");
        return 2;
    }
    // The library's window comes up on its own thread right after loading.
    for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!VLQX7310_Ready()) {
        Say("the library's window did not come up");
        return 1;
    }

    const VlqxString logo = TextOf(options.logo);
    bool ok = Report("Initial",
                     VLQX7310_Initial(0, 0, options.type,
                                      options.logo.empty() ? nullptr : logo.c_str(), OnResult));
    if (ok) {
        ok = ReportText("GetVersion", VLQX7310_GetVersion()) && ok;
        ok = ReportText("GetSerial", VLQX7310_GetSerial()) && ok;
        const VlqxString setLogo = options.setLogo.empty() ? logo : TextOf(options.setLogo);
        if (!setLogo.empty())
            ok = Report("SetLogoImage", VLQX7310_SetLogoImage(setLogo.c_str())) && ok;
        SignParamBlock block;
        if (ok && MakeBlock(options, &block) && Report("StartSign", VLQX7310_StartSign(block))) {
            ok = AwaitResult(options.timeoutSeconds);
            PrintResult();
            std::lock_guard<std::mutex> lock(g_lock);
            ok = ok && g_result.arrived && g_result.code == 0;
        } else {
            ok = false;
        }
    }
    // Also after a failed start: a session that is not open answers 13, which is no failure.
    const ResultCode closed = VLQX7310_UnInitial();
    Say("UnInitial " + std::to_string(closed));
    ok = ok && closed == RC_OK;
    Say(ok ? "success" : "failure");
    return ok ? 0 : 1;
}
