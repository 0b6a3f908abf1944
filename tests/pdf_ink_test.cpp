// InkOfPenData: each form of a signing's pen data drawn as the same strokes of pen-down samples.
#include "api/pdf_ink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Pen2(const std::string& samples) {
    return "vlqx-pen 2\n"
           "channels x y pressure timeMs tiltX tiltY rotation down deviceTimeUs\n"
           "sampling events=4 samples=4\n"
           "stroke tool=pen serial=7 measured=x,y,timeMs,pressure,down\n" +
           samples;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::vector<double>> strokes;  // x, y, pressure of each point
};

TEST(PdfInkTest, EachFormGivesItsPenDownStrokes) {
    const Case cases[] = {
        {"plain text",
         "10 20 0.5 0\n30 40 1 10\n\n50 60 0.25 20\n",
         {{10, 20, 0.5, 30, 40, 1}, {50, 60, 0.25}}},
        {"pen2",
         Pen2("10 20 0.5 0 0.00 0.00 0.00 1 -1\n30 40 1 10 0.00 0.00 0.00 1 -1\n"),
         {{10, 20, 0.5, 30, 40, 1}}},
        // Hovering between two samples down: two strokes, the hover drawn nowhere.
        {"pen2 hover",
         Pen2("10 20 0.5 0 0 0 0 1 -1\n99 99 0 5 0 0 0 0 -1\n30 40 1 10 0 0 0 1 -1\n"),
         {{10, 20, 0.5}, {30, 40, 1}}},
        {"pen2 two strokes",
         Pen2("1 2 0.5 0 0 0 0 1 -1\n\nstroke tool=pen serial=7 measured=x,y,timeMs,pressure,down\n"
              "3 4 0.75 9 0 0 0 1 -1\n"),
         {{1, 2, 0.5}, {3, 4, 0.75}}},
    };
    for (const Case& c : cases) {
        std::vector<pdf::InkStroke> ink;
        std::string why;
        ASSERT_TRUE(InkOfPenData(c.bytes, &ink, &why)) << c.name << ": " << why;
        ASSERT_EQ(ink.size(), c.strokes.size()) << c.name;
        for (std::size_t i = 0; i < ink.size(); ++i) {
            std::vector<double> got;
            for (const pdf::InkPoint& p : ink[i]) got.insert(got.end(), {p.x, p.y, p.pressure});
            EXPECT_EQ(got, c.strokes[i]) << c.name << " stroke " << i;
        }
    }
}

TEST(PdfInkTest, RefusesWhatIsNoPenDataOrHoldsNoInk) {
    const std::string refused[] = {
        "",
        "%PDF-1.7\n",
        "10 20 0.5\n",
        "10 20 1.5 0\n",
        Pen2("10 20 0.5 0 0 0 0 1\n"),     // a channel short
        Pen2("10 20 0.5 0 0 0 0 0 -1\n"),  // hovering only
        "vlqx-pen 2\nchannels x y\n",
    };
    for (const std::string& bytes : refused) {
        std::vector<pdf::InkStroke> ink;
        std::string why;
        EXPECT_FALSE(InkOfPenData(bytes, &ink, &why)) << bytes;
        EXPECT_FALSE(why.empty()) << bytes;
    }
}

}  // namespace
