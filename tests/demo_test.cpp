// The product's companion: whole sessions through the demo host, and its answers spoken to
// directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include <nlohmann/json.hpp>

#include "support/e2e_support.h"
#include "launch/launch.h"
#include "messaging/protocol.h"
#include "messaging/sign_options.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProduct = fs::current_path() / "product";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DemoRun {
    int exitCode = -1;               // -1: not started, or killed at the limit
    std::vector<std::string> lines;  // the demo's own lines, without "demo: "
    std::string output;              // all of it, with the companion's standard error
    std::string what;                // how the run went, for a failure's message
};

// Runs the demo, by default in bin/product where its companion is below it; a demo that hangs
// is killed.
DemoRun RunDemo(const std::vector<std::string>& args, const fs::path& workDir = kProduct) {
    const support::RunResult r = support::Run(
        {(kProduct / VLQX_DEMO_FILE).u8string(), args, {}, workDir.u8string()}, 180000);
    DemoRun run;
    run.output = r.output;
    if (r.finished) run.exitCode = r.exitCode;
    run.what = std::string(r.started ? "started" : "not started") +
               (r.finished ? ", ended" : ", did not end") + " after " + std::to_string(r.ms) +
               " ms, exit code " + std::to_string(r.exitCode) + "; output:\n" + r.output;
    std::istringstream text(r.output);
    std::string l;
    while (std::getline(text, l))
        if (l.compare(0, 6, "demo: ") == 0) run.lines.push_back(l.substr(6));
    return run;
}

// The text after "PREFIX " of the first line that starts with it; empty when there is none.
std::string After(const DemoRun& run, const std::string& prefix) {
    for (const std::string& line : run.lines)
        if (line.compare(0, prefix.size() + 1, prefix + " ") == 0)
            return line.substr(prefix.size() + 1);
    return std::string();
}

// A call's line as the demo prints it: the code and the library's text for it.
std::string Coded(ResultCode code) {
    return std::to_string(code) + " (" + Utf16ToUtf8(VLQX7310_ResultText(code)) + ")";
}

struct Sample {
    double x, y, pressure;
    long long timeMs;
};

std::vector<std::vector<Sample>> ParsePen(const std::string& text) {
    std::vector<std::vector<Sample>> strokes(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            strokes.emplace_back();
            continue;
        }
        Sample s{};
        std::istringstream(line) >> s.x >> s.y >> s.pressure >> s.timeMs;
        strokes.back().push_back(s);
    }
    if (strokes.back().empty()) strokes.pop_back();
    return strokes;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* At(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    int Alpha(int x, int y) const { return At(x, y)[3]; }
    // Inked pixels of row y.
    int RowInk(int y) const {
        int n = 0;
        for (int x = 0; x < width; ++x) n += Alpha(x, y) > 0;
        return n;
    }
};

Image DecodePng(const std::string& bytes) {
    Image image;
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
        &image.width, &image.height, &channels, 4);
    if (pixels == nullptr) return Image{};
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
    stbi_image_free(pixels);
    return image;
}

class DemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tag_ = std::to_string(support::OwnPid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(tag_.begin(), tag_.end(), '/', '-');  // a row's name
        out_ = kProduct / ("demo-test-" + tag_);
        fs::remove_all(out_);
    }
    void TearDown() override { fs::remove_all(out_); }

    // Writes a pen-samples file beside the output folder and returns its path.
    std::string PenFile(const std::string& name, const std::string& text) {
        fs::create_directories(out_.parent_path());
        const fs::path path = kProduct / ("demo-test-" + tag_ + "-" + name + ".txt");
        std::ofstream(path, std::ios::binary) << text;
        pens_.push_back(path);
        return path.u8string();
    }

    std::vector<fs::path> Written() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(out_, error)) files.push_back(entry.path());
        return files;
    }

    ~DemoTest() override {
        for (const fs::path& p : pens_) fs::remove(p);
    }

    std::string tag_;
    fs::path out_;
    std::vector<fs::path> pens_;
};

constexpr int kWidth = 320, kHeight = 160;
const char* const kInk = "FF2040C0";

struct Signed {
    DemoRun run;
    Image image;
    std::vector<std::vector<Sample>> strokes;
};

// Signs with the simulated pad and checks what every signing must show: the codes, the two
// files named after the session and nothing else, the data list, an image of the asked size
// with clear corners, and ink of the asked colour under every sample.
void SignAndCheck(const fs::path& out, const std::vector<std::string>& extra, Signed* s) {
    std::vector<std::string> args = {"--type",      "2",
                                     "--out",       out.u8string(),
                                     "--timeout",   "30",
                                     "--width",     std::to_string(kWidth),
                                     "--height",    std::to_string(kHeight),
                                     "--ink",       kInk,
                                     "--ink-width", "8"};
    args.insert(args.end(), extra.begin(), extra.end());
    s->run = RunDemo(args);
    const DemoRun& run = s->run;
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(After(run, "Initial"), Coded(0));
    EXPECT_EQ(After(run, "StartSign"), Coded(0));
    EXPECT_EQ(After(run, "UnInitial"), Coded(0));

    // "result 0 session GUID": the files are named after the session and are all it wrote.
    const std::string result = After(run, "result");
    ASSERT_EQ(result.compare(0, 10, "0 session "), 0) << result;
    // The outcome in words, not the call code's text for the same number.
    const std::string outcome = After(run, "outcome");
    EXPECT_EQ(outcome.rfind("0 (", 0), 0u) << outcome;
    EXPECT_EQ(outcome.find(Utf16ToUtf8(VLQX7310_ResultText(0))), std::string::npos) << outcome;
    const std::string guid = result.substr(10);
    ASSERT_EQ(guid.size(), 36u);
    const fs::path pngPath = out / (guid + ".png");
    const fs::path penPath = out / (guid + ".pen.txt");
    std::vector<fs::path> written;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(out, error)) written.push_back(entry.path());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{penPath, pngPath}));
    EXPECT_NE(After(run, "file").find(guid + ".png ("), std::string::npos);

    const std::string png = ReadAll(pngPath);
    const std::string penText = ReadAll(penPath);
    // The data list carries the PNG as base64 and the samples as they are.
    EXPECT_EQ(After(run, "data png"), std::to_string(4 + (png.size() + 2) / 3 * 4) + " characters");
    EXPECT_EQ(After(run, "data pen"), std::to_string(4 + penText.size()) + " characters");

    s->image = DecodePng(png);
    const Image& image = s->image;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    for (int x : {0, kWidth - 1})
        for (int y : {0, kHeight - 1}) EXPECT_EQ(image.Alpha(x, y), 0) << x << "," << y;

    s->strokes = ParsePen(penText);
    ASSERT_GE(s->strokes.size(), 2u);
    std::size_t inkedSamples = 0;
    for (const auto& stroke : s->strokes) {
        for (const Sample& sample : stroke) {
            if (sample.pressure <= 0) continue;
            const unsigned char* p = image.At(static_cast<int>(std::floor(sample.x)),
                                              static_cast<int>(std::floor(sample.y)));
            EXPECT_GT(p[3], 0) << sample.x << "," << sample.y;
            EXPECT_EQ((p[0] << 16) | (p[1] << 8) | p[2], 0x2040C0) << sample.x << "," << sample.y;
            ++inkedSamples;
        }
    }
    EXPECT_GE(inkedSamples, 4u);
}

TEST_F(DemoTest, SignsWithTheBuiltInSignature) {
    Signed s;
    ASSERT_NO_FATAL_FAILURE(SignAndCheck(out_, {}, &s));
    std::set<double> pressures;
    for (const auto& stroke : s.strokes)
        for (const Sample& sample : stroke) pressures.insert(sample.pressure);
    EXPECT_GE(s.strokes.size(), 3u);
    EXPECT_GT(pressures.size(), 5u) << "the built-in signature varies its pressure";
}

TEST_F(DemoTest, SignsWhatThePenSamplesFileHolds) {
    // Two strokes: a level line, then a vertical one whose pressure falls from 1 to 0.5.
    const std::string pen = "20 40 0.8 0\n300 40 0.8 100\n\n160 80 1.0 200\n160 150 0.5 300\n";
    Signed s;
    ASSERT_NO_FATAL_FAILURE(SignAndCheck(out_, {"--pen", PenFile("strokes", pen)}, &s));
    // What it signed is what the file held, stroke by stroke.
    const auto& strokes = s.strokes;
    ASSERT_EQ(strokes.size(), 2u);
    ASSERT_EQ(strokes[0].size(), 2u);
    ASSERT_EQ(strokes[1].size(), 2u);
    EXPECT_EQ(strokes[1][0].x, 160);
    EXPECT_EQ(strokes[1][1].y, 150);
    EXPECT_EQ(strokes[1][1].pressure, 0.5);
    EXPECT_EQ(strokes[1][1].timeMs, 300);
    EXPECT_GT(s.image.Alpha(100, 40), 0) << "ink between two samples";
    EXPECT_EQ(s.image.Alpha(230, 60), 0) << "strokes are not joined";
    EXPECT_GT(s.image.RowInk(85), s.image.RowInk(145)) << "more pressure, wider ink";
}

// A million samples make a result larger than every channel carries (under Wine a copy-data
// message above about 2 MiB never arrives): it still arrives, its large data entry left out and
// its file listed.
TEST_F(DemoTest, AResultTooLargeForTheChannelStillArrivesWithItsFiles) {
    std::string pen;
    pen.reserve(30u << 20);
    char line[64];
    for (int i = 0; i < 1000000; ++i) {
        if (i > 0 && i % 1000 == 0) pen += "\n";
        std::snprintf(line, sizeof line, "%d.25 %d.75 0.%03d %d\n", 10 + i % 300,
                      10 + (i / 7) % 140, 100 + i % 900, i);
        pen += line;
    }
    const DemoRun run = RunDemo({"--type", "2", "--out", out_.u8string(), "--timeout", "170",
                                 "--width", "320", "--height", "160", "--pen",
                                 PenFile("million", pen)});
    ASSERT_EQ(run.exitCode, 0) << run.what;
    const std::string result = After(run, "result");
    ASSERT_EQ(result.compare(0, 10, "0 session "), 0) << run.what;
    const std::string guid = result.substr(10);
    const std::string written = ReadAll(out_ / (guid + ".pen.txt"));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1000000 + 999);
    EXPECT_NE(After(run, "data").rfind("png ", 0), std::string::npos) << run.what;
    for (const std::string& l : run.lines) EXPECT_NE(l.rfind("data pen", 0), 0u) << l;
}

struct FailingSigning {
    const char* name;
    std::vector<std::string> args;
    const char* pen;  // the text of a pen-samples file to sign with; null for none
    int code;
};

void PrintTo(const FailingSigning& c, std::ostream* out) { *out << c.name; }

class FailingSigningTest : public DemoTest, public ::testing::WithParamInterface<FailingSigning> {};

TEST_P(FailingSigningTest, WritesNothing) {
    const FailingSigning& c = GetParam();
    std::vector<std::string> args = {"--out", out_.u8string(), "--timeout", "30"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.pen != nullptr) {
        args.push_back("--pen");
        args.push_back(PenFile("samples", c.pen));
    }
    const DemoRun run = RunDemo(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(After(run, "StartSign"), Coded(0));
    const std::string result = After(run, "result");
    EXPECT_EQ(result.substr(0, result.find(' ')), std::to_string(c.code))
        << ::testing::PrintToString(run.lines);
    EXPECT_EQ(After(run, "UnInitial"), Coded(0));
    EXPECT_TRUE(Written().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailingSigningTest,
    ::testing::Values(FailingSigning{"zero_width", {"--width", "0"}, nullptr, 6},
                      FailingSigning{"ink_too_wide", {"--ink-width", "101"}, nullptr, 6},
                      FailingSigning{"malformed_pen_samples", {}, "10 10 0.5\n", 4},
                      FailingSigning{"pressure_above_1", {}, "10 10 1.5 0\n", 4},
                      // The demo runs in bin/product: the name is looked for there.
                      FailingSigning{
                          "missing_pen_samples", {"--pen", "no-such-pen.txt"}, nullptr, 4},
                      FailingSigning{"no_point", {}, "\n\n", 3},
                      FailingSigning{"points_outside", {}, "-50 -50 1 0\n-40 -60 1 5\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoTest, TextsArriveInTheirUtf16Form) {
    // Neither ASCII nor of one ANSI code page: taken byte by byte or through the code page, the
    // name would be another file's and the companion would answer 102.
    const std::string logo = "demo-test-" + tag_ + "-M\xC3\xBCller-\xE7\xBD\xB2\xE5\x90\x8D.png";
    const fs::path logoPath = kProduct / fs::u8path(logo);
    std::ofstream(logoPath, std::ios::binary) << "logo";
    pens_.push_back(logoPath);
    // 127 UTF-16 units fill the prompt's field; in UTF-8 they are 254 bytes.
    std::string prompt;
    for (int i = 0; i < 127; ++i) prompt += "\xC3\xBC";
    const DemoRun run = RunDemo({"--type", "2", "--timeout", "30", "--out", out_.u8string(),
                                 "--logo", logo, "--prompt", prompt});
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(After(run, "Initial"), Coded(0));
    EXPECT_EQ(After(run, "SetLogoImage"), Coded(0));
    EXPECT_EQ(After(run, "result").substr(0, 2), "0 ");
}

TEST_F(DemoTest, RefusedOptionsStartNoSession) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {"help", {"--help"}, 0},
        {"unknown option", {"--colour", "red"}, 2},
        {"option without its value", {"--type"}, 2},
        {"width not a number", {"--width", "wide"}, 2},
        {"ink without alpha", {"--ink", "2040C0"}, 2},
        {"ink not hexadecimal", {"--ink", "FF2040CG"}, 2},
        {"no timeout", {"--timeout", "0"}, 2},
        {"prompt longer than its field", {"--prompt", std::string(128, 'x')}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DemoRun run = RunDemo(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.what;
        EXPECT_TRUE(run.lines.empty()) << ::testing::PrintToString(run.lines);
    }
}

// Whether the presence probe would count the process: its image name is the companion's.
bool ProbeSees(int pid) {
    void* snapshot = g_platform.ProcessSnapshot();
    if (snapshot == nullptr) return false;
    bool seen = false;
    PlatProcessEntry entry{};
    for (bool more = g_platform.ProcessNext(snapshot, true, &entry); more && !seen;
         more = g_platform.ProcessNext(snapshot, false, &entry))
        seen = static_cast<int>(entry.pid) == pid &&
               VlqxString(entry.exeFile) == VlqxString(VLQX_WRAPPER_IMAGE);
    g_platform.CloseSnapshot(snapshot);
    return seen;
}

// The refused start's lines: the code with its text, what is in the start's way, and the
// closing call that finds no session.
TEST_F(DemoTest, RefusedStartNamesTheProcessInItsWay) {
    // A program of the companion's name that only sleeps, in a folder of its own.
    const fs::path folder = kProduct / ("demo-test-" + tag_ + "-stray");
    fs::create_directories(folder);
    const fs::path stray = folder / "Velsig_WPF_Wrapper.exe";
    fs::copy_file(fs::current_path() / VLQX_PROCESS_CHILD, stray,
                  fs::copy_options::overwrite_existing);
    support::Process process;
    ASSERT_TRUE(support::ProcessStart({stray.u8string(), {"hang"}, {}, ""}, &process));
    EXPECT_TRUE(e2e::WaitFor([&] { return ProbeSees(process.pid); }, 10000));

    const DemoRun run = RunDemo({"--type", "2", "--out", out_.u8string(), "--timeout", "30"});
    const bool strayLived = support::ProcessAlive(process.pid);
    const std::string named = After(run, "companion process running:");
    const std::string pid = "pid " + std::to_string(process.pid) + ", ";
    const bool pidNamed = named.compare(0, pid.size(), pid) == 0;
    std::error_code error;
    const bool pathNamed =
        pidNamed && fs::equivalent(fs::u8path(named.substr(pid.size())), stray, error);
    support::ProcessCleanup(&process);
    fs::remove_all(folder, error);

    EXPECT_EQ(run.exitCode, 1) << run.what;
    EXPECT_EQ(After(run, "Initial"), Coded(21));
    EXPECT_TRUE(pidNamed) << run.what;
    EXPECT_TRUE(pathNamed) << named;
    EXPECT_EQ(After(run, "UnInitial"), Coded(13));
    EXPECT_TRUE(strayLived) << "the demo only names the process";
    EXPECT_TRUE(Written().empty());
}

// The Windows shell would also find Wrapper/ beside the demo, which bin/product has.
#if !defined(_WIN32)
TEST_F(DemoTest, StartWithoutTheCompanionSaysNoneIsRunning) {
    // A folder with no Wrapper/ below it: the start itself fails.
    const fs::path empty = kProduct / ("demo-test-" + tag_ + "-empty");
    fs::create_directories(empty);
    const DemoRun run = RunDemo({"--type", "2", "--out", out_.u8string()}, empty);
    std::error_code error;
    fs::remove_all(empty, error);
    EXPECT_EQ(run.exitCode, 1) << run.what;
    EXPECT_EQ(After(run, "Initial"), Coded(21));
    EXPECT_EQ(After(run, "companion process running:"), "") << run.what;
    EXPECT_NE(After(run, "no process named").find("could not be started"), std::string::npos)
        << run.what;
    EXPECT_EQ(After(run, "UnInitial"), Coded(13));
}

// A headless on-screen pad answers 101; the companion's standard error, the host's, says why.
TEST_F(DemoTest, HeadlessOnScreenPadSaysWhyOnTheHostsStandardError) {
    support::UnsetEnv("DISPLAY");
    support::UnsetEnv("WAYLAND_DISPLAY");
    const DemoRun run = RunDemo({"--type", "1", "--out", out_.u8string()});
    EXPECT_EQ(run.exitCode, 1) << run.what;
    EXPECT_EQ(After(run, "Initial"), Coded(101));
    EXPECT_NE(run.output.find("Velsig_WPF_Wrapper: the on-screen pad is not available: "),
              std::string::npos)
        << run.what;
}
#endif

// Speaking to the companion directly, as the library would, from a window of this process.
struct Event {
    bool notice;  // else a copy-data message
    PlatWParam wParam;
    PlatLParam lParam;
    VlqxString text;
};
std::vector<Event> g_events;
std::uint32_t g_message = 0;

PlatResult Recorder(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == PLAT_WM_COPYDATA && lParam != 0) {
        const auto* record = reinterpret_cast<const PlatCopyData*>(lParam);
        g_events.push_back(Event{false, record->dwData, static_cast<PlatLParam>(wParam),
                                 PayloadText(record->lpData, record->cbData)});
        return 0;
    }
    if (g_message != 0 && msg == g_message) {
        g_events.push_back(Event{true, wParam, lParam, VlqxString()});
        return 0;
    }
    return g_platform.DefaultProc(wnd, msg, wParam, lParam);
}

class CompanionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool registered =
            g_platform.RegisterWindowClass(VLQX_TEXT("demo test window"), Recorder);
        ASSERT_TRUE(registered);
        g_message = g_platform.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME);
        ASSERT_NE(g_message, 0u);
        self_ = g_platform.CreateMessageWindow(VLQX_TEXT("demo test window"), VLQX_TEXT("host"));
        ASSERT_NE(self_, nullptr);
        g_events.clear();
    }
    void TearDown() override {
        if (self_ != nullptr) g_platform.DestroyWindow(self_);
    }

    // Pumps this thread's messages until count events have arrived or limitMs passed.
    bool Pump(std::size_t count, int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        PlatMsg msg{};
        while (g_events.size() < count && std::chrono::steady_clock::now() < end) {
            if (g_platform.Peek(&msg))
                g_platform.Dispatch(&msg);
            else
                g_platform.Sleep(1);
        }
        return g_events.size() >= count;
    }

    // Starts the companion with this window on its command line; its window, or null.
    PlatWnd Start(std::int32_t type, const VlqxChar* logo, PlatLParam* code) {
        g_events.clear();
        if (g_platform.ShellStartHidden(VLQX_TEXT("product\\Wrapper\\Velsig_WPF_Wrapper.exe"),
                                        BuildWrapperParameters(self_, type, logo).c_str()) <= 32 ||
            !Pump(2, 30000))
            return nullptr;
        EXPECT_TRUE(g_events[0].notice && g_events[0].wParam == NTF_EXE_HANDLE);
        EXPECT_TRUE(g_events[1].notice && g_events[1].wParam == NTF_EXE_RETURN);
        *code = g_events[1].lParam;
        read_ = 2;
        return reinterpret_cast<PlatWnd>(g_events[0].lParam);
    }

    void SendCopyData(PlatWnd to, std::uint32_t kind, const void* data, std::uint32_t size) {
        PlatCopyData record{kind, size, const_cast<void*>(data)};
        g_platform.Send(to, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                        reinterpret_cast<PlatLParam>(&record));
    }

    static std::string Events() {
        std::string text;
        for (const Event& e : g_events)
            text += (e.notice ? "notice " : "copydata ") + std::to_string(e.wParam) + " " +
                    std::to_string(e.lParam) + " " + Utf16ToUtf8(e.text) + "\n";
        return text;
    }

    // The answer to a request posted or sent just before, as the next event.
    const Event& Next() {
        if (!Pump(read_ + 1, 30000)) {
            ADD_FAILURE() << "no answer after " << Events();
            g_events.resize(read_ + 1);
        }
        return g_events[read_++];
    }

    // An empty folder of this test's own for a signing's files.
    static fs::path OutputFolder(const std::string& name) {
        const fs::path out = fs::current_path() /
                             ("demo-test-" + name + "-" + std::to_string(support::OwnPid()));
        fs::create_directories(out);
        return out;
    }

    // A 100 x 50 signing in black, 2 pixels wide, into the folder.
    static SignParamBlock BlockFor(const fs::path& out) {
        SignParamBlock block{};
        const VlqxString folder = U(out.u8string());
        std::copy(folder.begin(), folder.end(), block.outputFolder);
        block.width = 100;
        block.height = 50;
        block.inkColor = 0xFF000000u;
        block.inkWidth = 2;
        return block;
    }

    PlatWnd self_ = nullptr;
    std::size_t read_ = 0;  // events taken by Next
};

struct StartCase {
    const char* name;
    std::int32_t type;
    const VlqxChar* logo;
    std::int32_t code;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartTest : public CompanionTest, public ::testing::WithParamInterface<StartCase> {
  protected:
    static void SetUpTestSuite() {
        std::ofstream("demo-test-logo.png") << "logo";
        // Without a display GTK cannot bring the on-screen pad up.
        support::UnsetEnv("DISPLAY");
        support::UnsetEnv("WAYLAND_DISPLAY");
    }
    static void TearDownTestSuite() { std::remove("demo-test-logo.png"); }
};

TEST_P(StartTest, StartCodeThenOneAnswerPerRequestAndACleanClose) {
    const StartCase& c = GetParam();
    PlatLParam code = -1;
    const PlatWnd companion = Start(c.type, c.logo, &code);
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
        // A refused start opens no session, so nobody would close the companion: it goes.
        ASSERT_TRUE(Pump(3, 30000)) << Events();
        EXPECT_TRUE(g_events[2].notice);
        EXPECT_EQ(g_events[2].wParam, NTF_EXE_CLOSING);
        EXPECT_TRUE(e2e::WaitFor([&] { return !g_platform.IsWindow(companion); }, 5000));
        Pump(4, 200);
        EXPECT_EQ(g_events.size(), 3u) << "nothing after the closing notice";
        return;
    }
    ASSERT_TRUE(g_platform.IsWindow(companion));

    // Each request gets its one answer; copy data names the companion's window.
    g_platform.Post(companion, g_message, CMD_GET_VERSION, 0);
    ASSERT_TRUE(Pump(3, 30000));
    EXPECT_FALSE(g_events[2].notice);
    EXPECT_EQ(g_events[2].wParam, CD_VERSION_TEXT);
    EXPECT_EQ(reinterpret_cast<PlatWnd>(g_events[2].lParam), companion);
    EXPECT_FALSE(g_events[2].text.empty());
    const std::size_t before = g_events.size();
    g_platform.Post(companion, g_message, CMD_UNINITIAL, 0);
    ASSERT_TRUE(Pump(before + 2, 30000));
    EXPECT_TRUE(g_events[before].notice);
    EXPECT_EQ(g_events[before].wParam, NTF_EXE_RETURN);
    EXPECT_EQ(g_events[before].lParam, 0);
    EXPECT_TRUE(g_events[before + 1].notice);
    EXPECT_EQ(g_events[before + 1].wParam, NTF_EXE_CLOSING);
    EXPECT_TRUE(e2e::WaitFor([&] { return !g_platform.IsWindow(companion); }, 5000));
    Pump(before + 3, 200);
    EXPECT_EQ(g_events.size(), before + 2) << "nothing after the closing notice";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartTest,
    ::testing::Values(
#if defined(_WIN32)
        StartCase{"on_screen_pad", 1, nullptr, 0},
#else
        StartCase{"on_screen_pad_without_a_display", 1, nullptr, 101},
#endif
        StartCase{"unknown_type", 77, nullptr, 101}, StartCase{"negative_type", -1, nullptr, 101},
        StartCase{"logo_that_does_not_exist", 2, VLQX_TEXT("no such logo.png"), 102},
        StartCase{"simulated_pad", 2, nullptr, 0},
        StartCase{"logo_that_exists", 2, VLQX_TEXT("demo-test-logo.png"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompanionTest, AbortEndsTheSigningWithItsOneResult) {
    PlatLParam code = -1;
    const PlatWnd companion = Start(2, nullptr, &code);
    ASSERT_NE(companion, nullptr);
    ASSERT_EQ(code, 0);

    const LogoPathBlock missing = MakeLogoPathBlock(VLQX_TEXT("no such logo.png"));
    SendCopyData(companion, CD_LOGO_IMAGE, &missing, sizeof missing);
    EXPECT_EQ(Next().lParam, 102);
    const LogoPathBlock none = MakeLogoPathBlock(nullptr);
    SendCopyData(companion, CD_LOGO_IMAGE, &none, sizeof none);
    EXPECT_EQ(Next().lParam, 0);

    const fs::path out = OutputFolder("abort");
    const SignParamBlock block = BlockFor(out);
    SendCopyData(companion, CD_START_SIGN, &block, sizeof block);
    // Posted at once: the simulated pad is still signing when it arrives.
    g_platform.Post(companion, g_message, CMD_ABORT, 0);
    const Event accepted = Next();
    EXPECT_TRUE(accepted.notice && accepted.wParam == NTF_EXE_RETURN && accepted.lParam == 0);
    const Event aborted = Next();
    EXPECT_TRUE(aborted.notice && aborted.wParam == NTF_EXE_RETURN && aborted.lParam == 0);
    const Event result = Next();
    ASSERT_FALSE(result.notice);
    EXPECT_EQ(result.wParam, CD_SIGN_RESULT);
    const nlohmann::json json = nlohmann::json::parse(Utf16ToUtf8(result.text));
    EXPECT_EQ(json.at("ErrorCode"), 2);
    const std::string guid = json.at("SessionId");
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef-"), std::string::npos) << guid;
    EXPECT_TRUE(json.at("ImageFile").empty());
    EXPECT_TRUE(json.at("ImageData").empty());

    // No second result once the pad's time is over, and nothing written.
    Pump(read_ + 1, 600);
    EXPECT_EQ(g_events.size(), read_) << Events();
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);

    g_platform.Post(companion, g_message, CMD_UNINITIAL, 0);
    EXPECT_EQ(Next().lParam, 0);
    EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
}

// A host that follows the protocol alone counts on one result for every accepted signing,
// also when it closes the session while the signing runs: the result comes before the answer.
TEST_F(CompanionTest, UnInitialDuringASigningSendsItsOneResultFirst) {
    PlatLParam code = -1;
    const PlatWnd companion = Start(2, nullptr, &code);
    ASSERT_NE(companion, nullptr);
    ASSERT_EQ(code, 0);
    const fs::path out = OutputFolder("uninitial");
    const SignParamBlock block = BlockFor(out);
    SendCopyData(companion, CD_START_SIGN, &block, sizeof block);
    g_platform.Post(companion, g_message, CMD_UNINITIAL, 0);
    EXPECT_EQ(Next().lParam, 0) << "the start's answer";
    const Event result = Next();
    ASSERT_FALSE(result.notice) << Events();
    EXPECT_EQ(result.wParam, CD_SIGN_RESULT);
    EXPECT_EQ(nlohmann::json::parse(Utf16ToUtf8(result.text)).at("ErrorCode"), 2);
    const Event answer = Next();
    EXPECT_TRUE(answer.notice && answer.wParam == NTF_EXE_RETURN && answer.lParam == 0);
    EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);
}

// A copy-data request is the host's only when it names the host's window.
TEST_F(CompanionTest, ACopyDataRequestNotNamingTheHostsWindowIsIgnored) {
    PlatLParam code = -1;
    const PlatWnd companion = Start(2, nullptr, &code);
    ASSERT_NE(companion, nullptr);
    const LogoPathBlock none = MakeLogoPathBlock(nullptr);
    PlatCopyData record{CD_LOGO_IMAGE, sizeof none, const_cast<LogoPathBlock*>(&none)};
    g_platform.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(companion),
                    reinterpret_cast<PlatLParam>(&record));
    Pump(read_ + 1, 300);
    EXPECT_EQ(g_events.size(), read_) << Events();
    const LogoPathBlock missing = MakeLogoPathBlock(VLQX_TEXT("no such logo.png"));
    SendCopyData(companion, CD_LOGO_IMAGE, &missing, sizeof missing);
    EXPECT_EQ(Next().lParam, 102);
    g_platform.Post(companion, g_message, CMD_UNINITIAL, 0);
    EXPECT_EQ(Next().lParam, 0);
    EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
}

}  // namespace

namespace {

// Options the companion cannot use are refused with 104 before any signing starts, whatever
// the library checked before; a kind it does not know is left to the window's default, 0.
TEST_F(CompanionTest, SigningOptionsItCannotUseAreRefusedAndUnknownKindsAreNotTaken) {
    PlatLParam code = -1;
    const PlatWnd companion = Start(2, nullptr, &code);
    ASSERT_NE(companion, nullptr);
    ASSERT_EQ(code, 0);
    const fs::path out = OutputFolder("options");
    const SignParamBlock block = BlockFor(out);
    auto send = [&](std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
        PlatCopyData record{kind, static_cast<std::uint32_t>(payload.size()),
                            const_cast<std::uint8_t*>(payload.data())};
        return g_platform.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                               reinterpret_cast<PlatLParam>(&record));
    };

    VlqxSignOptions options{};
    options.size = sizeof options;
    options.digestSize = 32;
    const VlqxString key = U((out / "no such key").u8string());
    std::copy(key.begin(), key.end(), options.signingKeyFile);
    EXPECT_EQ(send(CD_START_SIGN_EX, PackSignRequest(block, options)), 1);
    EXPECT_EQ(Next().lParam, 104);
    std::vector<std::uint8_t> cut = PackSignRequest(block, options);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(send(CD_START_SIGN_EX, cut), 1);
    EXPECT_EQ(Next().lParam, 104);
    EXPECT_EQ(send(77, cut), 0);
    Pump(read_ + 1, 300);
    EXPECT_EQ(g_events.size(), read_) << Events();
    EXPECT_TRUE(fs::is_empty(out));

    // Options that ask for nothing sign as before.
    VlqxSignOptions nothing{};
    nothing.size = sizeof nothing;
    EXPECT_EQ(send(CD_START_SIGN_EX, PackSignRequest(block, nothing)), 1);
    EXPECT_EQ(Next().lParam, 0);
    const Event result = Next();
    ASSERT_FALSE(result.notice) << Events();
    const nlohmann::json json = nlohmann::json::parse(Utf16ToUtf8(result.text));
    EXPECT_EQ(json.at("ErrorCode"), 0);
    EXPECT_EQ(json.at("ImageFile").size(), 2u);
    fs::remove_all(out);

    g_platform.Post(companion, g_message, CMD_UNINITIAL, 0);
    EXPECT_EQ(Next().lParam, 0);
    EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
}

}  // namespace
