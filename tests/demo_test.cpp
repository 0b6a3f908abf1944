// The product's companion through the demo host: whole sessions, what each signing writes, the
// refusals and what the demo says about them.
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

#include "launch/launch.h"
#include "platform/platform.h"
#include "support/e2e_support.h"
#include "support/files.h"
#include "support/png_image.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

const fs::path kProduct = fs::current_path() / "product";

using support::ReadAll;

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

using support::DecodePng;
using support::Image;

class DemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tag_ = std::to_string(support::OwnPid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(tag_.begin(), tag_.end(), '/', '-');  // a row's name
        out_ = kProduct / ("demo-test-" + tag_);
        fs::remove_all(out_);
    }
    // The demo's companion ends once its host has: the next test's start would find it running.
    void TearDown() override {
        EXPECT_TRUE(support::WaitFor([] { return !ProcessNamedRuns(VLQX_COMPANION_IMAGE); }, 15000))
            << "a companion outlived the demo";
        fs::remove_all(out_);
    }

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

// Each pen-fidelity output the demo asks for arrives as its file and entry; a resolution of
// none is refused before anything starts.
TEST_F(DemoTest, AsksForTheSvgTheRecordPen2AndTheResolution) {
    const std::string pen = "20 40 0.8 0\n300 40 0.8 100\n\n160 80 1.0 200\n160 150 0.5 300\n";
    const DemoRun run =
        RunDemo({"--type", "2", "--out", out_.u8string(), "--timeout", "30", "--pen",
                 PenFile("strokes", pen), "--svg", "--iso-record", "--pen2", "--dpi", "300"});
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(After(run, "StartSignWith"), Coded(0));
    const std::string result = After(run, "result");
    ASSERT_EQ(result.compare(0, 10, "0 session "), 0) << result;
    const std::string guid = result.substr(10);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out_))
        written.push_back(entry.path().filename().u8string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{guid + ".iso19794-7", guid + ".pen.txt", guid + ".pen2.txt",
                                        guid + ".png", guid + ".svg"}));
    for (const char* entry : {"data svg", "data pen2", "data iso"})
        EXPECT_NE(After(run, entry), "") << entry;
    // 300 dpi is 11811 pixels per metre in the PNG's pHYs, both axes, the unit metres.
    const std::string png = ReadAll(out_ / (guid + ".png"));
    EXPECT_NE(png.find(std::string("pHYs\0\0\x2e\x23\0\0\x2e\x23\x01", 13)), std::string::npos);
    EXPECT_EQ(ReadAll(out_ / (guid + ".pen2.txt")).rfind("vlqx-pen 2\n", 0), 0u);
    EXPECT_EQ(ReadAll(out_ / (guid + ".iso19794-7")).compare(0, 4, std::string("SDI\0", 4)), 0);
    for (const char* dpi : {"0", "many"}) {
        const DemoRun refused = RunDemo({"--type", "2", "--out", out_.u8string(), "--dpi", dpi});
        EXPECT_EQ(refused.exitCode, 2) << dpi;
        EXPECT_TRUE(refused.lines.empty()) << ::testing::PrintToString(refused.lines);
    }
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
        // logo.png lies beside the demo: an existing file, so that only what is missing counts.
        {"pdf without its key",
         {"--pdf", "logo.png", "--pdf-out", "o.pdf", "--pdf-cert", "c", "--pdf-rect", "1,1,9,9"},
         2},
        {"pdf without a field or rectangle",
         {"--pdf", "logo.png", "--pdf-out", "o.pdf", "--pdf-cert", "c", "--pdf-key", "k"},
         2},
        {"pdf field and rectangle",
         {"--pdf", "logo.png", "--pdf-out", "o.pdf", "--pdf-cert", "c", "--pdf-key", "k",
          "--pdf-field", "F", "--pdf-rect", "1,1,9,9"},
         2},
        {"pdf options without --pdf", {"--pdf-out", "o.pdf"}, 2},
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
    void* snapshot = g_platProcesses.ProcessSnapshot();
    if (snapshot == nullptr) return false;
    bool seen = false;
    PlatProcessEntry entry{};
    for (bool more = g_platProcesses.ProcessNext(snapshot, true, &entry); more && !seen;
         more = g_platProcesses.ProcessNext(snapshot, false, &entry))
        seen = static_cast<int>(entry.pid) == pid &&
               VlqxString(entry.exeFile) == VlqxString(VLQX_COMPANION_IMAGE);
    g_platProcesses.CloseSnapshot(snapshot);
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

}  // namespace
