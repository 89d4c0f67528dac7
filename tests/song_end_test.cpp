// The end of the song, on modules as placement leaves them.
#include "convert/song_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ddm2it {
namespace {

// A module with `patterns` empty patterns of `rows` rows of `channels` channels.
module with_patterns(std::int32_t patterns, std::int32_t rows, std::int32_t channels) {
    // The vector and pattern_count are kept in step, as finish_song's result is compared on both.
    // With 0 patterns the module records the row count nowhere.
    module result;
    for (std::int32_t i = 0; i < patterns; ++i) {
        pattern made;
        made.rows = rows;
        made.channels = channels;
        made.cells.resize(static_cast<std::size_t>(rows * channels));
        result.patterns.push_back(made);
    }
    result.pattern_count = patterns;
    return result;
}

// row counts through the whole song, not within a pattern; put splits it into a pattern and a row
// there.
struct placed_cell {
    std::int32_t row;
    std::int32_t channel;
    cell value;
};

// Song row r is row r mod R of pattern r / R, for patterns of R rows.
void put(module& target, const placed_cell& where) {
    // The length is read from the first pattern, so one must exist. With 64 rows, song row 70
    // lands on row 6 of pattern 1; a row past the last pattern makes at() throw.
    const std::int32_t rows = target.patterns.at(0).rows;
    pattern& holder = target.patterns.at(static_cast<std::size_t>(where.row / rows));
    holder.cells.at(static_cast<std::size_t>((where.row % rows) * holder.channels + where.channel)) =
        where.value;
}

// last_row is the row of the last event, or -1 without events. changed holds whole cells, so one
// that keeps its note or effect repeats it.
struct finish_case {
    const char* what;
    std::int32_t patterns;
    std::int32_t rows;
    std::int32_t channels;
    std::vector<placed_cell> placed;  // as placement left them
    std::int32_t last_row;
    std::int32_t patterns_after;
    std::vector<placed_cell> changed;  // by finish_song
    std::vector<std::uint8_t> orders;
};

TEST(FinishSong, BreakNoteCutsAndOrderList) {
    std::vector<std::uint8_t> all_250{};
    // Patterns 0 to 249, then the 255 that closes the list, make 251 entries.
    for (int i = 0; i < 250; ++i) all_250.push_back(static_cast<std::uint8_t>(i));
    all_250.push_back(255);

    // The break goes on the row before the last event, and patterns beyond it are dropped. With
    // 64-row patterns, last row 64 breaks on 63 and keeps one pattern; 70 breaks on 69 and keeps
    // 69 / 64 + 1 = 2. Last row 0 has no row before it, so the break goes on row 0 itself. A break
    // (effect 3) replaces only effect and value, and a note cut (254) fills only an empty note on
    // row 0.
    const std::vector<finish_case> cases = {
        // The break's value is 0 whatever the cell held: after the last order
        // a player goes on at that row of the first pattern.
        {"last event on row 64 drops the second pattern",
         2,
         64,
         2,
         {{0, 0, {95, 0, 0, 0, 0}}, {63, 0, {0, 0, 0, 8, 0x56}}, {64, 0, {95, 1, 0, 0, 0}}},
         64,
         1,
         {{63, 0, {0, 0, 0, 3, 0}}, {0, 1, {254, 0, 0, 0, 0}}},
         {0, 255}},
        {"last event on row 70 breaks on row 5 of the second pattern",
         2,
         64,
         1,
         {{69, 0, {60, 0, 0, 4, 0x10}}},
         70,
         2,
         {{69, 0, {60, 0, 0, 3, 0}}, {0, 0, {254, 0, 0, 0, 0}}},
         {0, 1, 255}},
        {"channels that do not start with a note get a note cut",
         1,
         64,
         4,
         {{0, 1, {95, 1, 0, 0, 0}},
          {0, 2, {254, 0, 0, 0, 0}},
          {0, 3, {0, 0, 0, 18, 0x56}},
          {5, 0, {95, 1, 0, 0, 0}}},  // its first note comes later
         10,
         1,
         {{0, 0, {254, 0, 0, 0, 0}}, {0, 3, {254, 0, 0, 18, 0x56}}, {9, 0, {0, 0, 0, 3, 0}}},
         {0, 255}},
        {"the order list counts every pattern",
         250,
         64,
         1,
         {{0, 0, {95, 1, 0, 0, 0}}},
         249 * 64 + 1,
         250,
         {{249 * 64, 0, {0, 0, 0, 3, 0}}},
         all_250},
        {"all events on row 0 keep the only pattern and break on row 0",
         1,
         64,
         2,
         {{0, 0, {95, 1, 0, 0, 0x01}}},
         0,
         1,
         {{0, 0, {95, 1, 0, 3, 0}}, {0, 1, {254, 0, 0, 0, 0}}},
         {0, 255}},
        {"no events give one empty pattern", 0, 64, 0, {}, -1, 1, {}, {0, 255}},
        {"without channels the patterns stay and no break is written", 2, 64, 0, {}, 64, 2, {}, {0, 1, 255}},
        // Patterns of other lengths count in their own rows.
        {"last event on row 128 of 128-row patterns",
         2,
         128,
         1,
         {{127, 0, {0, 0, 0, 8, 0x46}}},
         128,
         1,
         {{127, 0, {0, 0, 0, 3, 0}}, {0, 0, {254, 0, 0, 0, 0}}},
         {0, 255}},
        {"last event on row 200 of 128-row patterns",
         2,
         128,
         1,
         {{0, 0, {95, 1, 0, 0, 0}}},
         200,
         2,
         {{199, 0, {0, 0, 0, 3, 0}}},
         {0, 1, 255}},
        {"last event on row 130 of 65-row patterns",
         3,
         65,
         1,
         {{0, 0, {95, 1, 0, 0, 0}}},
         130,
         2,
         {{129, 0, {0, 0, 0, 3, 0}}},
         {0, 1, 255}},
        {"no events give one empty pattern of the rows chosen", 0, 128, 0, {}, -1, 1, {}, {0, 255}},
    };
    for (const finish_case& tested : cases) {
        module target = with_patterns(tested.patterns, tested.rows, tested.channels);
        for (const placed_cell& where : tested.placed) put(target, where);
        // The row count is passed in as well, since a module without patterns cannot tell how long
        // its one empty pattern should be.
        finish_song(target, tested.last_row, tested.channels, tested.rows);

        module expected = with_patterns(tested.patterns_after, tested.rows, tested.channels);
        for (const placed_cell& where : tested.placed) {
            // Cells in dropped patterns have no place in the expected module, and put would throw
            // for them.
            if (where.row < tested.patterns_after * tested.rows) put(expected, where);
        }
        // Must follow the placed cells, because each change overwrites a whole cell.
        for (const placed_cell& where : tested.changed) put(expected, where);
        expected.orders = tested.orders;
        expected.order_count = static_cast<std::int32_t>(tested.orders.size());
        EXPECT_EQ(target.pattern_count, tested.patterns_after) << tested.what;
        EXPECT_EQ(target.orders, tested.orders) << tested.what;
        // Whole modules are compared, so a change to a cell that the case does not list fails too.
        EXPECT_TRUE(target == expected) << tested.what;
    }
}

}  // namespace
}  // namespace ddm2it
