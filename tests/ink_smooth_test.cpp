// ink_smooth_test.cpp: the drawn curve through the samples, and that only the drawing has it.
#include "ink_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace companion {
namespace {

PenSample At(double x, double y, bool down = true, double pressure = 1, std::int64_t ms = 0) {
    PenSample s{};
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.timeMs = ms;
    s.down = down;
    return s;
}

// Every sample is in the smoothed stroke, in its order, unchanged.
void ExpectSamplesKept(const Stroke& raw, const Stroke& smooth) {
    std::size_t j = 0;
    for (const PenSample& s : raw) {
        while (j < smooth.size() && !(smooth[j].x == s.x && smooth[j].y == s.y &&
                                      smooth[j].down == s.down && smooth[j].timeMs == s.timeMs))
            ++j;
        ASSERT_LT(j, smooth.size()) << "sample at " << s.x << "," << s.y << " lost";
        ++j;
    }
}

TEST(InkSmooth, ACurveThroughTheSamplesFollowsTheirArc) {
    // Eight samples on a circle of radius 50: the chords cut inside it by up to 2.4 pixels.
    Stroke circle;
    for (int i = 0; i <= 8; ++i) {
        const double a = i * 3.14159265358979 / 8;
        circle.push_back(At(100 + 50 * std::cos(a), 100 + 50 * std::sin(a), true, 1, i * 10));
    }
    const Stroke smooth = SmoothStroke(circle);
    ExpectSamplesKept(circle, smooth);
    ASSERT_GT(smooth.size(), circle.size() * 4);
    double worst = 0;
    for (const PenSample& p : smooth)
        worst = std::max(worst, std::fabs(std::hypot(p.x - 100, p.y - 100) - 50));
    // Away from the two ends (which meet their neighbour straight) the curve keeps to the arc.
    double inner = 0;
    for (const PenSample& p : smooth)
        if (p.y > 100 + 50 * std::sin(3.14159265358979 / 8))
            inner = std::max(inner, std::fabs(std::hypot(p.x - 100, p.y - 100) - 50));
    EXPECT_LT(inner, 0.3) << "the worst anywhere: " << worst;
    for (std::size_t i = 1; i < smooth.size(); ++i) {
        EXPECT_LE(std::hypot(smooth[i].x - smooth[i - 1].x, smooth[i].y - smooth[i - 1].y),
                  kSmoothStepPx + 0.5);
        EXPECT_GE(smooth[i].timeMs, smooth[i - 1].timeMs);
    }
}

TEST(InkSmooth, NoCurveCrossesAHoverAndALineStaysStraight) {
    const Stroke raw = {At(0, 0), At(20, 0), At(40, 0, false), At(60, 30), At(80, 30, true, 0.2)};
    const Stroke smooth = SmoothStroke(raw);
    ExpectSamplesKept(raw, smooth);
    for (const PenSample& p : smooth) {
        if (p.x < 20) {
            EXPECT_DOUBLE_EQ(p.y, 0) << "between the first two";
        } else if (p.x > 20 && p.x < 60) {
            EXPECT_DOUBLE_EQ(p.x, 40) << "nothing added on either side of the hovering sample";
        } else if (p.x > 60 && p.x < 80) {
            EXPECT_DOUBLE_EQ(p.y, 30);
            EXPECT_GT(p.pressure, 0.2);
            EXPECT_LT(p.pressure, 1);
        }
    }
    EXPECT_EQ(SmoothStroke({At(5, 5)}).size(), 1u) << "a dot stays a dot";
}

TEST(InkSmooth, OnlyTheDrawingIsSmoothedThePenDataKeepTheSamples) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("ink-smooth-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    SignParamBlock block{};
    const std::string path = folder.string();
    std::copy(path.begin(), path.end(), block.outputFolder);
    block.width = 200;
    block.height = 100;
    block.inkColor = 0xFF000000;
    block.inkWidth = 3;
    const std::vector<Stroke> strokes = {{At(20, 50, true, 1, 0), At(60, 20, true, 1, 10),
                                          At(100, 80, true, 1, 20), At(140, 20, true, 1, 30),
                                          At(180, 50, true, 1, 40)}};
    SignOptions plain, smooth;
    plain.svg = smooth.svg = true;
    smooth.smoothInk = true;
    auto read = [&](const std::string& guid, const char* suffix) {
        std::ifstream in(folder / (guid + suffix), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    ASSERT_EQ(SignWithStrokes(block, "plain", strokes, {}, plain).code, SIGN_OK);
    ASSERT_EQ(SignWithStrokes(block, "smooth", strokes, {}, smooth).code, SIGN_OK);
    EXPECT_EQ(read("smooth", ".pen.txt"), FormatPenSamples(strokes));
    EXPECT_EQ(read("smooth", ".pen.txt"), read("plain", ".pen.txt"));
    EXPECT_NE(read("smooth", ".png"), read("plain", ".png"));
    EXPECT_GT(read("smooth", ".svg").size(), read("plain", ".svg").size());
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

}  // namespace
}  // namespace companion
