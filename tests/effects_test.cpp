/*
 * Checks the functions that write a note's effect into its rows, and the tables that select them.
 * A handler takes a cell, the row's distance from the note's own row, and the speed in ticks per
 * row, and changes the cell in place. Several handler tests run over one shared list,
 * all_handlers, so a new handler is covered by them once it has an entry there. The table tests
 * then pin which handler or envelope preset an effect number selects.
 */
#include "convert/effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ddm2it {
namespace {

// One handler with the command and parameter it is expected to write on the note's own row; later
// rows get the command alone.
struct handler_case {
    effect_handler handler;
    std::uint8_t command;
    std::uint8_t parameter;
};

const std::vector<handler_case> all_handlers = {
    {fx_vibrato_56, 8, 0x56},  {fx_vibrato_46, 8, 0x46}, {fx_tremolo_56, 18, 0x56}, {fx_tremolo_4f, 18, 0x4F},
    {fx_tremolo_fa, 18, 0xFA}, {fx_fade_in, 4, 0x10},    {fx_fade_out, 4, 0x01},
};

TEST(EffectHandlers, FirstRowGetsCommandAndParameterAndKeepsNoteAndInstrument) {
    for (const handler_case& tested : all_handlers) {
        cell target{70, 3, 0, 0, 0};
        tested.handler(target, 0, 64);
        // fx_fade_in also sets a volume, 1, on the first row; the other handlers leave the 0 that
        // the cell came with.
        const std::uint8_t volume = tested.handler == fx_fade_in ? 1 : 0;
        EXPECT_EQ(target, (cell{70, 3, volume, tested.command, tested.parameter}));
    }
}

TEST(EffectHandlers, LaterRowsGetTheCommandAloneAndLeaveVolumeAndParameter) {
    for (const handler_case& tested : all_handlers) {
        // The parameter 0x77 is there beforehand, so a handler that cleared or rewrote it on a
        // later row would fail.
        cell target{0, 0, 33, 0, 0x77};
        tested.handler(target, 1, 64);
        EXPECT_EQ(target, (cell{0, 0, 33, tested.command, 0x77}));

        cell empty;
        tested.handler(empty, 2, 4);
        EXPECT_EQ(empty, (cell{0, 0, 0, tested.command, 0}));
    }
}

TEST(EffectHandlers, CommandStandsOnRowsStartingWithin256TicksOfTheNote) {
    struct speed_case {
        std::int32_t speed;
        std::int32_t last_row;
    };
    // The last row is the largest one whose start, row times speed, is below 256: at speed 21 row
    // 12 starts at tick 252 and row 13 at 273.
    const speed_case cases[] = {{64, 3}, {32, 7}, {21, 12}, {16, 15}, {5, 51}, {4, 63}, {3, 85}, {1, 255}};
    for (const auto& [speed, last_row] : cases) {
        for (const handler_case& tested : all_handlers) {
            cell inside;
            tested.handler(inside, last_row, speed);
            EXPECT_EQ(inside.command, tested.command) << "speed " << speed;
            cell outside;
            tested.handler(outside, last_row + 1, speed);
            EXPECT_EQ(outside, cell{}) << "speed " << speed;
        }
    }
}

TEST(EffectHandlers, WriteOnTheRowsOfTheirSpanOnlyAtEverySpeed) {
    // The rows that start less than 256 ticks after the note, and the note's
    // own row at any speed; placement stops calling a handler past these.
    std::vector<std::int32_t> speeds;
    for (std::int32_t speed = 1; speed <= 300; ++speed) speeds.push_back(speed);
    // From speed 256 up the second row already starts too late, so the span is 1 row, and these
    // large speeds must give the same.
    speeds.insert(speeds.end(), {1000, 65536, 1 << 30, 2147483647});
    for (const std::int32_t speed : speeds) {
        const std::int32_t span = effect_rows(speed);
        const std::int32_t last = span - 1;
        ASSERT_LT(std::int64_t{last} * speed, 256) << "speed " << speed;
        if (last > 0) {
            ASSERT_GE(std::int64_t{last + 1} * speed, 256) << "speed " << speed;
        } else {
            ASSERT_GE(speed, 256);
        }
        for (const handler_case& tested : all_handlers) {
            cell inside;
            tested.handler(inside, last, speed);
            EXPECT_EQ(inside.command, tested.command) << "speed " << speed;
            // 2000000000 times a speed of 2 already exceeds a signed 32-bit integer, so a wrapped
            // product must not bring such a row back into the span.
            for (const std::int32_t row : {span, span + 1, span + 255, 2000000000}) {
                cell outside;
                tested.handler(outside, row, speed);
                EXPECT_EQ(outside, cell{}) << "speed " << speed << " row " << row;
            }
        }
    }
}

TEST(EffectHandlers, RowsAfterTheFirstWithinTheSpanGetTheFirstRowsCommandAlone) {
    // Placement writes the first row's command itself on these rows.
    for (const std::int32_t speed : {1, 3, 8, 21, 64, 128, 255}) {
        for (const handler_case& tested : all_handlers) {
            cell first;
            tested.handler(first, 0, speed);
            for (std::int32_t row = 1; row < effect_rows(speed); ++row) {
                // No field is zero at the start, so a write to a field other than the command
                // shows.
                cell written{7, 9, 33, 0x44, 0x77};
                tested.handler(written, row, speed);
                EXPECT_EQ(written, (cell{7, 9, 33, first.command, 0x77})) << "speed " << speed << " row " << row;
            }
        }
    }
}

TEST(EffectHandlers, ManyRowsAfterALongNoteWriteNothing) {
    cell target;
    fx_vibrato_56(target, 2000000, 64);
    EXPECT_EQ(target, cell{});
}

TEST(EffectTables, ANotesPitchEffectHandlerWinsOverItsVolumeEffectHandler) {
    struct choice_case {
        std::uint8_t pitch_fx;
        std::uint8_t volume_fx;
        effect_handler chosen;
    };
    // 8/8 has a handler on both sides and takes the pitch one; 2/7 has none for pitch 2 and falls
    // back to volume 7; 200/1 does the same because 200 counts as no effect.
    const choice_case cases[] = {
        {1, 5, fx_vibrato_56}, {4, 5, fx_tremolo_4f}, {8, 8, fx_vibrato_46}, {2, 7, fx_fade_in},
        {0, 0, nullptr},       {7, 4, nullptr},       {9, 9, nullptr},       {200, 1, fx_tremolo_56},
    };
    for (const choice_case& tested : cases) {
        EXPECT_EQ(handler_for(tested.pitch_fx, tested.volume_fx), tested.chosen)
            << int{tested.pitch_fx} << "/" << int{tested.volume_fx};
    }
}

TEST(EffectTables, MapEffectNumbersToHandlers) {
    const std::array<effect_handler, effect_number_count> pitch = {
        nullptr, fx_vibrato_56, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fx_vibrato_46};
    const std::array<effect_handler, effect_number_count> volume = {
        nullptr,       fx_tremolo_56, nullptr,    nullptr,    nullptr,
        fx_tremolo_4f, fx_tremolo_fa, fx_fade_in, fx_fade_out};
    EXPECT_EQ(pitch_fx_handlers, pitch);
    EXPECT_EQ(volume_fx_handlers, volume);
}

TEST(EffectTables, NumbersAbove8CountAsNone) {
    EXPECT_EQ(effective_fx(0), 0);
    EXPECT_EQ(effective_fx(8), 8);
    EXPECT_EQ(effective_fx(9), 0);
    EXPECT_EQ(effective_fx(255), 0);
}

TEST(EnvelopePresets, PitchEffects2And3SelectTheRisingAndFallingPresets) {
    for (std::size_t number = 0; number < effect_number_count; ++number) {
        EXPECT_EQ(volume_envelopes[number], nullptr) << number;
        if (number != 2 && number != 3) {
            EXPECT_EQ(pitch_envelopes[number], nullptr) << number;
        }
    }
    ASSERT_NE(pitch_envelopes[2], nullptr);
    ASSERT_NE(pitch_envelopes[3], nullptr);

    // The falling preset starts at 2 and the rising one at -4; they agree in their other fields,
    // with the second node at tick 15.
    envelope falling;
    falling.flags = 1;
    falling.node_count = 2;
    falling.node_tick[1] = 15;
    falling.node_value[0] = 2;
    envelope rising = falling;
    rising.node_value[0] = -4;
    EXPECT_EQ(*pitch_envelopes[2], rising);
    EXPECT_EQ(*pitch_envelopes[3], falling);
}

TEST(EnvelopePresets, AreConstantsMadeBeforeTheProgramRuns) {
    // Nothing fills the tables at run time: they hold their presets already
    // when the program is compiled.
    static_assert(pitch_envelopes[2] == &rising_preset && pitch_envelopes[3] == &falling_preset);
    // static_assert needs constant expressions, so a preset filled at run time would stop the
    // build here.
    static_assert(rising_preset.node_value[0] == -4 && falling_preset.node_value[0] == 2);
    static_assert(rising_preset.node_tick[1] == 15 && rising_preset.node_value[1] == 0);
    EXPECT_EQ(pitch_envelopes[2]->node_value[0], -4);
}

}  // namespace
}  // namespace ddm2it
