#include "convert/timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/model_builders.h"

namespace ddm2it {
namespace {

using testing::make_song;
using testing::make_wave;
using testing::make_waveset;

TEST(EventRow, CountsRowsFromTheFirstEvent) {
    conversion_plan plan;
    plan.first_time = 1000;
    plan.speed = 64;  // a row spans 120 time units
    EXPECT_EQ(event_row(plan, 1000), 0);
    EXPECT_EQ(event_row(plan, 1119), 0);
    EXPECT_EQ(event_row(plan, 1120), 1);
    EXPECT_EQ(event_row(plan, 1000 + 240 * 120), 240);

    plan.speed = 8;  // 15 time units
    EXPECT_EQ(event_row(plan, 1014), 0);
    EXPECT_EQ(event_row(plan, 1015), 1);

    plan.speed = 21;  // 120 units are 64 ticks, three whole rows
    EXPECT_EQ(event_row(plan, 1118), 2);
    EXPECT_EQ(event_row(plan, 1120), 3);
}

TEST(EventRow, LateEventsGetTheirTrueRow) {
    conversion_plan plan;
    plan.speed = 1;
    // 0xFFFFFFFE x 64 does not fit 32 bits; the row is the true quotient.
    EXPECT_EQ(event_row(plan, 0xFFFFFFFEu), 2290649223);
    plan.first_time = 0x80000000u;
    EXPECT_EQ(event_row(plan, 0xFFFFFFFFu), std::int64_t{0x7FFFFFFF} * 64 / 120);
}

TEST(RowCounter, AgreesWithEventRowInAnyOrder) {
    // Times on both sides of row boundaries met going forward and going back,
    // times in no order, and times far beyond the last row, at every speed.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        conversion_plan plan;
        plan.speed = static_cast<std::int32_t>(1 + random() % 64);
        plan.first_time = static_cast<std::uint32_t>(random());
        const auto start_of = [&plan](std::uint64_t row) {
            return plan.first_time +
                   static_cast<std::uint32_t>((row * 120 * static_cast<std::uint64_t>(plan.speed) + 63) / 64);
        };
        row_counter rows(plan);
        for (int i = 0; i < 40; ++i) {
            const auto row = static_cast<std::uint64_t>(random() % 20000);
            for (const std::uint32_t time : {start_of(row) - 1, start_of(row), start_of(row) - 1,
                                             start_of(row + 1) - 1, start_of(row + 1), start_of(row + 1) - 1,
                                             start_of(row) + 1, static_cast<std::uint32_t>(random())}) {
                ASSERT_EQ(rows.row_of(time), event_row(plan, time))
                    << "speed " << plan.speed << ", first time " << plan.first_time << ", time " << time;
            }
        }
    }
}

TEST(NoteEndRow, ByTrackModeAndWave) {
    const waveset waves = make_waveset({make_wave("loop", 20, 0, 10), make_wave("rate", 11025),
                                        make_wave("short", 86), make_wave("tick", 87)});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_ons,  track_mode_note_offs, track_mode_note_offs,
                       track_mode_note_offs, track_mode_note_offs, track_mode_note_offs};
    const song source = make_song({{0}, {0}, {1}, {2}, {3}, {0}}, {});

    plan.speed = 1;
    // No note-offs: a note lasts one row, whatever its wave.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(0, 7), 8u);
    // A looped wave lasts until the note-off.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(1, 7), never_ends);
    // 11025 samples last 128 ticks.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(2, 7), 7u + 128);
    // Fewer than 87 samples last no tick.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(3, 7), 7u);
    EXPECT_EQ(note_ends(plan, source, waves).end_row(4, 7), 8u);

    plan.speed = 64;
    EXPECT_EQ(note_ends(plan, source, waves).end_row(2, 7), 9u);
    EXPECT_EQ(note_ends(plan, source, waves).end_row(4, 7), 7u);
    EXPECT_EQ(note_ends(plan, source, waves).end_row(3, 0), 0u);
}

TEST(NoteEndRow, LongWavesGetTheirTrueLength) {
    wave huge;
    huge.name = "huge";
    huge.length = 0x7FFFFFFF;  // only the length is read
    const waveset waves = make_waveset({huge});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_offs};
    plan.speed = 1;
    const song source = make_song({{0}}, {});
    // 0x7FFFFFFF x 128 / 11025, which 32-bit arithmetic would wrap.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(0, 10), 10u + 24932236u);
    // An end beyond the 32-bit range stays below the never-ending mark.
    EXPECT_EQ(note_ends(plan, source, waves).end_row(0, 0xFFFFFF00u), latest_end_row);
}

}  // namespace
}  // namespace ddm2it
