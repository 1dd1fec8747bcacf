// The figures beside a long procedure's bar: items, bytes of the estimated total, and the time left.
#include "link/transfer_figures.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferFigures, TheRestIsEstimatedFromWhatEachItemTookSoFar)
{
    struct Case {
        const char* name;
        int done, total;
        uint64_t bytes;
        int speed, typical;
        TransferFigures expected;
        const char* text;
    } cases[] = {
        // 100 items of 64 bytes: 6400 bytes at 3840 bytes a second is 1.67 s, shown as 2.
        {"nothing yet: the typical size",
         0,
         100,
         0,
         38400,
         64,
         {0, 100, 0, 6400, 2},
         "0 из 100, 0 из 7 КБ, осталось около 2 с"},
        // 80 bytes an item so far; 50 more are 4000 bytes, 4.17 s at 960 bytes a second.
        {"half way at 9600",
         50,
         100,
         4000,
         9600,
         64,
         {50, 100, 4000, 8000, 5},
         "50 из 100, 4 из 8 КБ, осталось около 5 с"},
        {"all in", 10, 10, 700, 4800, 64, {10, 10, 700, 700, 0}, "10 из 10, 1 из 1 КБ, осталось около 0 с"},
        {"no speed known: no time",
         1,
         3,
         100,
         0,
         64,
         {1, 3, 100, 300, 0},
         "1 из 3, 1 из 1 КБ, осталось около 0 с"},
        {"more done than counted is the total",
         12,
         10,
         1200,
         38400,
         64,
         {10, 10, 1200, 1200, 0},
         "10 из 10, 2 из 2 КБ, осталось около 0 с"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferFigures f = EstimateTransfer(c.done, c.total, c.bytes, c.speed, c.typical);
        EXPECT_EQ(f.itemsDone, c.expected.itemsDone);
        EXPECT_EQ(f.itemsTotal, c.expected.itemsTotal);
        EXPECT_EQ(f.bytesDone, c.expected.bytesDone);
        EXPECT_EQ(f.bytesTotal, c.expected.bytesTotal);
        EXPECT_EQ(f.secondsLeft, c.expected.secondsLeft);
        EXPECT_EQ(TransferText(f), c.text);
    }
}

} // namespace
