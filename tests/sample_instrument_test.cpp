/*
 * Checks how a wave becomes a module sample and how an instrument is built to play one. The tuning
 * tests pin the rate derived from a finetune, the sample tests cover names, loops and the data
 * shared with the wave, and the instrument tests cover the key table and the three envelopes.
 * Waves come from make_wave, whose arguments after the name are length, loop start, loop length
 * and finetune. The instrument tests share one helper for the default envelope, which a preset
 * replaces.
 */
#include "convert/sample_instrument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "support/model_builders.h"

namespace ddm2it {
namespace {

using testing::make_wave;

TEST(C5Speed, WorkedValues) {
    struct speed_case {
        std::int32_t finetune;
        std::int32_t c5_speed;
    };
    // (finetune + 748) x 11.042002354656024, truncated toward zero, then held
    // to 1 to 9,999,999: -800 gives -574 and -748 gives 0 before the hold;
    // 904,884 gives 9,999,990.68 and 904,885 gives 10,000,001.72.
    const speed_case cases[] = {{-800, 1}, {-748, 1},         {-747, 11},        {-700, 530},
                                {0, 8259}, {1, 8270},         {904884, 9999990}, {904885, 9999999},
                                {-749, 1}, {1000000, 9999999}};
    for (const auto& [finetune, c5_speed] : cases) EXPECT_EQ(c5_speed_of(finetune), c5_speed) << finetune;
}

TEST(C5Speed, ExtremeTuningValuesStayInImpulseTrackersRange) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    // A product far beyond the 32-bit range, and far below it.
    EXPECT_EQ(c5_speed_of(most - 748), 9999999);
    // INT32_MIN + 748 does not wrap, and the product is near -23.7 billion. It has to be held to
    // the range before it is narrowed, as converting a floating-point value that does not fit an
    // integer type is undefined.
    EXPECT_EQ(c5_speed_of(least), 1);
    // The sum wraps: INT32_MAX + 748 becomes INT32_MIN + 747, a negative rate.
    EXPECT_EQ(c5_speed_of(most), 1);
}

TEST(MakeSample, UnloopedWave) {
    // The loop starts at 2 but has length 0, which counts as no loop: flags stay 1 and loop_begin
    // is 0, not 2.
    wave source = make_wave("flute", 4, 2, 0, -747);
    set_wave_data(source, {0x00, 0x7F, 0x80, 0xFF});
    const module_sample sample = make_sample(source);
    EXPECT_EQ(text_of(sample.name), "flute");
    EXPECT_EQ(text_of(sample.file_name), "");
    EXPECT_EQ(sample.flags, 1);
    EXPECT_EQ(sample.loop_begin, 0);
    EXPECT_EQ(sample.loop_end, 0);
    EXPECT_EQ(sample.length, 4);
    EXPECT_EQ(sample.global_volume, 64);
    EXPECT_EQ(sample.default_volume, 64);
    EXPECT_EQ(sample.c5_speed, 11);
    EXPECT_EQ(sample.sustain_begin, 0);
    EXPECT_EQ(sample.sustain_end, 0);
    EXPECT_EQ(sample.vibrato_speed, 0);
    EXPECT_EQ(sample.vibrato_depth, 0);
    EXPECT_EQ(sample.vibrato_rate, 0);
    EXPECT_EQ(sample.vibrato_type, 0);
    EXPECT_EQ(sample.default_pan, 0);
    // The sample shares the wave's points as they are, unsigned; the writer
    // makes them signed as it copies them into the file.
    EXPECT_EQ(sample.data.data(), source.data.data());
    // Equal bytes would also be found in a copy, so the address and the owner of the storage are
    // compared too.
    EXPECT_EQ(sample.data.owner, source.storage);
    EXPECT_EQ(sample.data, (std::vector<std::uint8_t>{0x00, 0x7F, 0x80, 0xFF}));
}

TEST(MakeSample, LoopedWaveKeepsItsLoop) {
    const module_sample sample = make_sample(make_wave("pad", 200, 0, 100));
    // 17 is the 1 of an unlooped sample plus 16, which is there only when the loop is kept.
    EXPECT_EQ(sample.flags, 17);
    EXPECT_EQ(sample.loop_begin, 0);
    EXPECT_EQ(sample.loop_end, 100);

    // loop_end is start plus length, one past the last looped point: 2 + 8 = 10 equals the data
    // length and needs no cut.
    const module_sample whole = make_sample(make_wave("pad", 10, 2, 8));
    EXPECT_EQ(whole.flags, 17);
    EXPECT_EQ(whole.loop_begin, 2);
    EXPECT_EQ(whole.loop_end, 10);
}

TEST(MakeSample, LoopOutsideTheDataIsCutOrDropped) {
    struct loop_case {
        std::int32_t loop_start;
        std::int32_t loop_length;
        std::int32_t flags;
        std::int32_t loop_begin;
        std::int32_t loop_end;
    };
    // Each wave has 10 points, so 4 + 100 = 104 is cut to 10. A loop of -3 + 5 = 2 would end
    // inside the data, but its start lies outside, and that drops the whole loop.
    const loop_case cases[] = {
        {4, 100, 17, 4, 10},  // the end is cut to the length
        {10, 5, 1, 0, 0},     // starts at the end of the data
        {50, 5, 1, 0, 0},     // starts beyond it
        {-3, 5, 1, 0, 0},     // starts before it
        {6, -2, 1, 0, 0},     // ends before it starts
    };
    for (const auto& tested : cases) {
        const module_sample sample = make_sample(make_wave("w", 10, tested.loop_start, tested.loop_length));
        EXPECT_EQ(sample.flags, tested.flags) << tested.loop_start << "+" << tested.loop_length;
        EXPECT_EQ(sample.loop_begin, tested.loop_begin) << tested.loop_start << "+" << tested.loop_length;
        EXPECT_EQ(sample.loop_end, tested.loop_end) << tested.loop_start << "+" << tested.loop_length;
    }
}

TEST(MakeSample, EmptyWave) {
    const module_sample sample = make_sample(make_wave("none", 0, 0, 0, -700));
    EXPECT_EQ(sample.length, 0);
    EXPECT_TRUE(sample.data.empty());
    EXPECT_EQ(sample.c5_speed, 530);
    EXPECT_EQ(sample.flags, 1);
}

TEST(MakeSample, SixteenCharacterNameIsKeptWhole) {
    const module_sample sample = make_sample(make_wave("abcdefghijklmnop", 1));
    EXPECT_EQ(text_of(sample.name), "abcdefghijklmnop");
    EXPECT_EQ(sample.name[16], '\0');
}

// A default envelope is a flat line: two nodes of the same value, the second at tick 100.
// Comparing the whole struct also catches a stray flag, loop or later node.
void expect_default_envelope(const envelope& tested, std::int32_t value) {
    envelope expected;
    expected.node_count = 2;
    expected.node_value[0] = value;
    expected.node_tick[1] = 100;
    expected.node_value[1] = value;
    EXPECT_EQ(tested, expected);
}

TEST(MakeInstrument, PlaysOneSampleOverTheWholeKeyboard) {
    const module_instrument instrument = make_instrument("bass", 3, 1, nullptr);
    EXPECT_EQ(text_of(instrument.name), "bass");
    EXPECT_EQ(text_of(instrument.file_name), "");
    EXPECT_EQ(instrument.new_note_action, 1);
    EXPECT_EQ(instrument.duplicate_check_type, 0);
    EXPECT_EQ(instrument.duplicate_check_action, 0);
    EXPECT_EQ(instrument.fadeout, 0);
    EXPECT_EQ(instrument.pitch_pan_separation, 0);
    EXPECT_EQ(instrument.pitch_pan_center, 60);
    EXPECT_EQ(instrument.global_volume, 128);
    EXPECT_EQ(instrument.default_pan, 128);
    // Each of the 120 keys plays its own note, untransposed, on sample 3, the number passed in.
    for (std::size_t key = 0; key < 120; ++key) {
        EXPECT_EQ(instrument.keyboard_note[key], static_cast<std::int32_t>(key));
        EXPECT_EQ(instrument.keyboard_sample[key], 3);
    }
    expect_default_envelope(instrument.volume_envelope, 64);
    expect_default_envelope(instrument.panning_envelope, 0);
    expect_default_envelope(instrument.pitch_envelope, 0);
}

TEST(MakeInstrument, EmptyPresetsGiveTheDefaults) {
    // Presets holding three null pointers must give the same envelopes as the nullptr passed in
    // the test above.
    const envelope_presets none;
    const module_instrument instrument = make_instrument("x", 1, 0, &none);
    EXPECT_EQ(instrument.new_note_action, 0);
    expect_default_envelope(instrument.volume_envelope, 64);
    expect_default_envelope(instrument.panning_envelope, 0);
    expect_default_envelope(instrument.pitch_envelope, 0);
}

TEST(MakeInstrument, CopiesEachGivenPresetWhole) {
    envelope pitch;
    pitch.flags = 1;
    pitch.node_count = 3;
    pitch.loop_end = 2;
    pitch.node_tick = {0, 15, 30};
    pitch.node_value = {-4, 0, 9};
    // Node 24 lies far beyond the node_count of 3, so its value arrives only if the whole envelope
    // is copied, not just the nodes in use.
    pitch.node_value[24] = 5;
    envelope volume = pitch;
    // Makes volume differ from pitch, so mixing up the two pointers would show.
    volume.node_value[0] = 40;

    // The pointers stand in the order volume, panning, pitch; a null one leaves its envelope at
    // the default.
    const envelope_presets pitch_only{nullptr, nullptr, &pitch};
    const module_instrument first = make_instrument("x", 1, 0, &pitch_only);
    EXPECT_EQ(first.pitch_envelope, pitch);
    expect_default_envelope(first.volume_envelope, 64);
    expect_default_envelope(first.panning_envelope, 0);

    const envelope_presets all{&volume, &pitch, &pitch};
    const module_instrument second = make_instrument("x", 1, 0, &all);
    EXPECT_EQ(second.volume_envelope, volume);
    EXPECT_EQ(second.panning_envelope, pitch);
    EXPECT_EQ(second.pitch_envelope, pitch);
}

}  // namespace
}  // namespace ddm2it
