#include "convert/summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/module.h"

namespace ddm2it::testing {

namespace {

// A module of `pattern_rows` patterns of the given lengths and two channels,
// played in the order `orders`, with a pattern break on `break_row` of the
// pattern `break_pattern`.
module module_with(const std::vector<std::int32_t>& pattern_rows, std::vector<std::uint8_t> orders,
                   std::size_t break_pattern, std::int32_t break_row) {
    module result;
    for (const std::int32_t rows : pattern_rows) {
        pattern p;
        p.rows = rows;
        p.channels = 2;
        p.cells.resize(static_cast<std::size_t>(rows) * 2);
        result.patterns.push_back(p);
    }
    result.pattern_count = static_cast<std::int32_t>(result.patterns.size());
    // On channel 1, as a pattern break counts on any channel.
    result.patterns[break_pattern].cells[static_cast<std::size_t>(break_row) * 2 + 1].command =
        command_pattern_break;
    result.orders = std::move(orders);
    result.order_count = static_cast<std::int32_t>(result.orders.size());
    return result;
}

TEST(Summary, RowsPlayedStopAtTheBreak) {
    EXPECT_EQ(rows_played(module_with({64, 64, 64}, {0, 1, 2, order_end}, 2, 9)), 64 + 64 + 10);
    EXPECT_EQ(rows_played(module_with({64}, {0, order_end}, 0, 0)), 1);
    EXPECT_EQ(rows_played(module_with({128, 128}, {0, 1, order_end}, 1, 127)), 256);
    // Orders past the end of the list and a break in a pattern that is played twice.
    EXPECT_EQ(rows_played(module_with({64, 32}, {1, 0, 1, order_end, 0}, 1, 3)), 4 + 64 + 4);
}

TEST(Summary, DurationToTheNearestSecond) {
    struct duration_case {
        std::int64_t rows;
        std::int32_t speed;
        const char* text;
    };
    const duration_case cases[] = {
        {0, 16, "0:00"},         {1, 31, "0:00"},        {1, 32, "0:01"},  // half a second rounds up
        {96, 16, "0:24"},        {3839, 1, "1:00"},      {59, 64, "0:59"},
        {600, 64, "10:00"},      {3599, 64, "59:59"},    {3600, 64, "1:00:00"},
        {40000, 64, "11:06:40"}, {230399, 1, "1:00:00"}, {230367, 1, "59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_text(c.rows, c.speed), c.text) << c.rows << " x " << c.speed;
}

TEST(Summary, CountsInTheSingularAndPlural) {
    module one = module_with({64}, {0, order_end}, 0, 63);
    one.sample_count = 1;
    one.instrument_count = 1;
    one.initial_speed = 1;
    one.patterns[0].channels = 1;
    EXPECT_EQ(summary_of(one), "1 pattern, 1 channel, 1 sample, 1 instrument, 0:01");
    module three = module_with({64, 64, 64}, {0, 1, 2, order_end}, 2, 31);
    three.sample_count = 6;
    three.instrument_count = 10;
    three.initial_speed = 16;
    EXPECT_EQ(summary_of(three), "3 patterns, 2 channels, 6 samples, 10 instruments, 0:40");
}

}  // namespace

}  // namespace ddm2it::testing
