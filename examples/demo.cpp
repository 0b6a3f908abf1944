// demo.cpp: a console host that runs one whole signing session through the library.
//
//   demo [--type N] [--logo PATH] [--set-logo PATH] [--out DIR] [--timeout SECONDS]
//        [--width W] [--height H] [--ink AARRGGBB] [--ink-width N] [--pen FILE] [--prompt TEXT]
//        [--document FILE] [--sign-with KEYFILE] [--seal-to KEYFILE]
//        [--svg] [--iso-record] [--pen2] [--dpi N]
//        [--rule S,P,E,MS] [--pad-limit] [--language TAG] [--terms FILE]
//        [--pdf IN --pdf-out OUT --pdf-cert FILE --pdf-key FILE
//         (--pdf-field NAME | --pdf-page N --pdf-rect X,Y,W,H) [--pdf-tsa URL]]
// (demo --help explains each). Run it where Wrapper/ holds the companion. Its own lines start
// with "demo: ", each code followed by the library's text for it; the library's trace lines go
// to the same output. Exit code 0 only when every call and the signing succeeded, 2 for options
// it does not accept.
#include <utf8.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "demo_pdf.h"
#include "process_list.h"
#include "vlqx7310.h"

namespace {

// The image name the library's presence probe looks for.
const char kCompanionImage[] = "Velsig_WPF_Wrapper.exe";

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
    // Any of these starts the signing with options (VLQX7310_StartSignWith).
    std::string document;
    std::string signWith;
    std::string sealTo;
    // Pen-fidelity outputs: these too start the signing with options.
    bool svg = false, isoRecord = false, pen2 = false;
    std::uint32_t dpi = 0;
    std::uint32_t Outputs() const {
        const auto bit = [](bool asked, VlqxSignOutputs which) {
            return asked ? static_cast<std::uint32_t>(which) : 0u;
        };
        return bit(svg, VLQX_OUTPUT_SVG) | bit(isoRecord, VLQX_OUTPUT_ISO_RECORD) |
               bit(pen2, VLQX_OUTPUT_PEN2);
    }
    // Trusted time and who signed: taken with --document (and --sign-with for --tsa).
    std::string tsa;
    std::string signatory, reason, location;
    // The on-screen pad's rule, limit, language and shown text: these too take options.
    std::vector<std::uint32_t> rule;  // strokes, path mm, extent mm, duration ms
    bool padLimit = false;            // the pad ends the signing at --timeout itself
    std::string language;
    std::string terms;  // a UTF-8 file of what the signer agrees to
    // Signed once the signing is done, with its ink and evidence.
    PdfOptions pdf;
    bool WithOptions() const {
        return !document.empty() || !signWith.empty() || !sealTo.empty() || Outputs() != 0 ||
               dpi != 0 || !rule.empty() || padLimit || !language.empty() || !terms.empty();
    }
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

// Options arrive as UTF-8 (on Windows converted from the wide command line); the interface
// speaks UTF-16. Both throw utf8::exception on a malformed text.
VlqxString Utf16(const std::string& text) {
    VlqxString out;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string Utf8(const VlqxString& text) {
    std::string out;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

// For the demo's lines: a malformed text from the companion shows as such.
std::string Shown(const VlqxString& text) {
    try {
        return Utf8(text);
    } catch (const utf8::exception&) {
        return "(malformed UTF-16)";
    }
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

// "CODE (the library's text)".
std::string Coded(ResultCode code) {
    return std::to_string(code) + " (" + Shown(VLQX7310_ResultText(code)) + ")";
}

bool Report(const char* call, ResultCode code) {
    Say(std::string(call) + " " + Coded(code));
    return code == RC_OK;
}

// After a refused start: the probe counts every process of the companion's name on the machine,
// so the one in the way is named; with none, the start itself failed.
void NameCompanionProcesses() {
    const std::vector<ListedProcess> found = ProcessesNamed(kCompanionImage);
    for (const ListedProcess& p : found)
        Say("companion process running: pid " + std::to_string(p.pid) + ", " +
            (p.path.empty() ? "(path not readable)" : p.path));
    if (found.empty())
        Say(std::string("no process named ") + kCompanionImage +
            " is running: the companion could not be started (it is looked for as Wrapper/" +
            kCompanionImage + " below the current directory, " +
            std::filesystem::current_path().u8string() + ")");
}

// Takes a reply text: false for none or an empty one.
bool ReportText(const char* call, VlqxChar* text) {
    const bool ok = text != nullptr && text[0] != 0;
    Say(std::string(call) + " " + (text == nullptr ? "(refused)" : "\"" + Shown(text) + "\""));
    VLQX7310_FreeText(text);
    return ok;
}

// A check of CLI11's: empty when the text is UTF-8 whose UTF-16 form has fewer than limit units.
CLI::Validator Utf8Text(std::size_t limit) {
    return CLI::Validator(
        [limit](std::string& text) -> std::string {
            if (!utf8::is_valid(text.begin(), text.end())) return "not UTF-8";
            if (Utf16(text).size() >= limit)
                return "longer than " + std::to_string(limit - 1) + " UTF-16 units";
            return std::string();
        },
        "");
}

// Parses the options into o; the exit code when the demo is to stop (help or a refused option).
bool ParseOptions(std::vector<std::string> args, Options* o, int* exitCode) {
    CLI::App app(
        "Runs one whole signing session through the library. Run it where Wrapper/ "
        "holds the companion.",
        "demo");
    const std::size_t unlimited = static_cast<std::size_t>(-1);
    std::string ink = "FF1A2B8C";
    app.add_option("--type", o->type, "pad type: 1 on-screen pad, 2 simulated pad")
        ->capture_default_str();
    app.add_option("--logo", o->logo,
                   "logo file, on the companion's command line and sent with "
                   "VLQX7310_SetLogoImage")
        ->type_name("PATH")
        ->check(Utf8Text(unlimited));
    app.add_option("--set-logo", o->setLogo,
                   "logo file sent with VLQX7310_SetLogoImage in place of --logo's")
        ->type_name("PATH")
        ->check(Utf8Text(unlimited));
    app.add_option("--out", o->out, "folder for the signature files, created")
        ->type_name("DIR")
        ->capture_default_str()
        ->check(Utf8Text(unlimited));
    app.add_option("--timeout", o->timeoutSeconds, "seconds to wait for the result, then abort")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    app.add_option("--width", o->width, "image width in pixels")->capture_default_str();
    app.add_option("--height", o->height, "image height in pixels")->capture_default_str();
    app.add_option("--ink", ink, "ink colour, eight hexadecimal digits AARRGGBB")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text.size() == 8 &&
                               text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos
                           ? std::string()
                           : "not eight hexadecimal digits";
            },
            ""))
        ->type_name("AARRGGBB");
    app.add_option("--ink-width", o->inkWidth, "stroke width in pixels at full pressure")
        ->capture_default_str();
    app.add_option("--pen", o->pen, "pen samples file for the simulated pad")
        ->type_name("FILE")
        ->check(Utf8Text(unlimited));
    app.add_option("--prompt", o->prompt, "text shown to the signer")
        ->capture_default_str()
        ->check(Utf8Text(std::size(SignParamBlock{}.prompt)));
    app.add_option("--document", o->document,
                   "document the signature is bound to: its SHA-256 goes into the manifest")
        ->check(CLI::ExistingFile);
    app.add_option("--sign-with", o->signWith,
                   "minisign secret key (minisign -G -W) that signs the manifest");
    app.add_option("--seal-to", o->sealTo,
                   "age recipients file (age1... lines): the pen data are sealed to them");

    app.add_flag("--svg", o->svg, "the signature as SVG as well (<SessionId>.svg)");
    app.add_flag("--iso-record", o->isoRecord,
                 "the pen data as an ISO/IEC 19794-7 record as well (<SessionId>.iso19794-7)");
    app.add_flag("--pen2", o->pen2, "every channel of every sample (<SessionId>.pen2.txt)");
    app.add_option("--dpi", o->dpi, "the pad's dots per inch for the PNG, SVG and record")
        ->check(CLI::Range(1u, 100000u));
    app.add_option("--tsa", o->tsa,
                   "time-stamping authority, http://host[:port]/path: the manifest's signature "
                   "is stamped (<SessionId>.manifest.json.tsr)")
        ->type_name("URL")
        ->check(Utf8Text(std::size(VlqxSignOptions{}.timestampUrl)));
    app.add_option("--signatory", o->signatory, "who signs, signed in the manifest")
        ->check(Utf8Text(std::size(VlqxSignOptions{}.signatory)));
    app.add_option("--reason", o->reason, "why, signed in the manifest")
        ->check(Utf8Text(std::size(VlqxSignOptions{}.reason)));
    app.add_option("--location", o->location, "where, signed in the manifest")
        ->check(Utf8Text(std::size(VlqxSignOptions{}.location)));
    app.add_option("--rule", o->rule,
                   "the on-screen pad's signature rule: least strokes, path mm, extent mm and "
                   "pen-down ms before OK is enabled (0: unbounded)")
        ->delimiter(',')
        ->expected(4)
        ->type_name("S,P,E,MS");
    app.add_flag("--pad-limit", o->padLimit,
                 "the on-screen pad counts down and ends the signing at --timeout itself");
    app.add_option("--language", o->language, "the signer's language, a BCP 47 tag")
        ->check(Utf8Text(std::size(VlqxSignOptions{}.language)));
    app.add_option("--terms", o->terms,
                   "UTF-8 file of what the signer agrees to, shown above the signing area")
        ->check(CLI::ExistingFile);
    AddPdfOptions(app, &o->pdf);
    // CLI11 takes the arguments in reverse order, without the program's name.
    std::reverse(args.begin(), args.end());
    if (!args.empty()) args.pop_back();
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        *exitCode = app.exit(e) == 0 ? 0 : 2;
        return false;
    }
    o->ink = static_cast<std::uint32_t>(std::stoul(ink, nullptr, 16));
    // The manifest then binds the PDF as it is before its signature.
    if (o->pdf.Wanted() && o->document.empty()) o->document = o->pdf.in;
    return true;
}

bool MakeBlock(const Options& o, SignParamBlock* block) {
    std::error_code error;
    const std::filesystem::path out =
        std::filesystem::absolute(std::filesystem::u8path(o.out), error);
    std::filesystem::create_directories(out, error);
    if (!std::filesystem::is_directory(out)) {
        Say("cannot create " + o.out);
        return false;
    }
    *block = SignParamBlock{};
    if (!Fill(block->outputFolder, TextOf(out)) || !Fill(block->prompt, Utf16(o.prompt)) ||
        (!o.pen.empty() &&
         !Fill(block->penSamplesFile,
               TextOf(std::filesystem::absolute(std::filesystem::u8path(o.pen), error))))) {
        Say("a path is too long");
        return false;
    }
    block->width = o.width;
    block->height = o.height;
    block->inkColor = o.ink;
    block->inkWidth = o.inkWidth;
    return true;
}

// Paths made absolute: the companion runs in the same folder, but a host need not.
bool MakeSignOptions(const Options& o, VlqxSignOptions* options) {
    *options = VlqxSignOptions{};
    options->size = sizeof *options;
    std::error_code error;
    auto path = [&](const std::string& name) {
        return name.empty() ? VlqxString()
                            : TextOf(std::filesystem::absolute(std::filesystem::u8path(name), error));
    };
    if (!Fill(options->documentFile, path(o.document)) ||
        !Fill(options->signingKeyFile, path(o.signWith)) ||
        !Fill(options->recipientsFile, path(o.sealTo))) {
        Say("a path is too long");
        return false;
    }
    options->outputs = o.Outputs();
    options->resolutionDpi = o.dpi;
    if (!Fill(options->timestampUrl, Utf16(o.tsa)) ||
        !Fill(options->signatory, Utf16(o.signatory)) || !Fill(options->reason, Utf16(o.reason)) ||
        !Fill(options->location, Utf16(o.location))) {
        Say("a signer field or the authority's address is too long");
        return false;
    }
    if (!o.rule.empty()) {
        options->ruleFlags = VLQX_RULE_GIVEN;
        options->minStrokes = o.rule[0];
        options->minPathMm = o.rule[1];
        options->minExtentMm = o.rule[2];
        options->minDurationMs = o.rule[3];
    }
    if (o.padLimit) options->timeoutSeconds = static_cast<std::uint32_t>(o.timeoutSeconds);
    std::string terms;
    if (!o.terms.empty()) {
        std::ifstream in(std::filesystem::u8path(o.terms), std::ios::binary);
        terms.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!utf8::is_valid(terms.begin(), terms.end())) {
            Say("--terms is not UTF-8");
            return false;
        }
    }
    if (!Fill(options->language, Utf16(o.language)) || !Fill(options->documentText, Utf16(terms))) {
        Say("the language or the terms are too long");
        return false;
    }
    return true;
}

ResultCode StartSigning(const Options& o, const SignParamBlock& block) {
    if (!o.WithOptions()) return VLQX7310_StartSign(block);
    VlqxSignOptions options;
    if (!MakeSignOptions(o, &options)) return RC_BAD_OPTIONS;
    return VLQX7310_StartSignWith(&block, &options);
}

// With --pad-limit the pad's own end comes first; the demo's abort is then only a fallback.
constexpr int kPadLimitGraceSeconds = 10;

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
    // The companion's outcome in words, on a line of its own: the result line is read by tools.
    Say("outcome " + std::to_string(g_result.code) + " (" +
        Shown(VLQX7310_OutcomeText(g_result.code)) + ")");
    for (const VlqxString& file : g_result.files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(PathOf(file), error);
        Say("file " + Shown(file) + " (" + (error ? "missing" : std::to_string(size) + " bytes") +
            ")");
    }
    for (const VlqxString& data : g_result.data) {
        const std::string text = Shown(data);
        Say("data " + text.substr(0, text.find(':')) + " " + std::to_string(text.size()) +
            " characters");
    }
}

}  // namespace

int Run(const std::vector<std::string>& args) {
    Options options;
    int exitCode = 0;
    if (!ParseOptions(args, &options, &exitCode)) return exitCode;
    // The library's window comes up on its own thread right after loading.
    for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!VLQX7310_Ready()) {
        Say("the library's window did not come up");
        return 1;
    }

    const VlqxString logo = Utf16(options.logo);
    const ResultCode opened = VLQX7310_Initial(
        0, 0, options.type, options.logo.empty() ? nullptr : logo.c_str(), OnResult);
    bool ok = Report("Initial", opened);
    if (opened == RC_WRAPPER_STATE) NameCompanionProcesses();
    if (ok) {
        ok = ReportText("GetVersion", VLQX7310_GetVersion()) && ok;
        ok = ReportText("GetSerial", VLQX7310_GetSerial()) && ok;
        const VlqxString setLogo = options.setLogo.empty() ? logo : Utf16(options.setLogo);
        if (!setLogo.empty())
            ok = Report("SetLogoImage", VLQX7310_SetLogoImage(setLogo.c_str())) && ok;
        SignParamBlock block;
        if (ok && MakeBlock(options, &block) && Report(options.WithOptions() ? "StartSignWith" : "StartSign",
                                                 StartSigning(options, block))) {
            ok = AwaitResult(options.timeoutSeconds +
                             (options.padLimit ? kPadLimitGraceSeconds : 0));
            PrintResult();
            std::lock_guard<std::mutex> lock(g_lock);
            ok = ok && g_result.arrived && g_result.code == 0;
            if (ok && options.pdf.Wanted()) ok = SignPdf(options.pdf, g_result.files, options.pen);
        } else {
            ok = false;
        }
    }
    // Also after a failed start: a session that is not open answers 13, which is no failure.
    const ResultCode closed = VLQX7310_UnInitial();
    Say("UnInitial " + Coded(closed));
    ok = ok && closed == RC_OK;
    Say(ok ? "success" : "failure");
    return ok ? 0 : 1;
}

// The arguments in UTF-8: Windows gives them in the ANSI code page unless taken wide.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    try {
        for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    } catch (const utf8::exception&) {
        std::fprintf(stderr, "demo: an argument is not UTF-16\n");
        return 2;
    }
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
