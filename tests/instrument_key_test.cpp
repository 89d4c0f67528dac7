/*
 * Checks how a note event is turned into the key of the instrument that plays it, and how that key
 * becomes an index. A key joins the track's wave, a volume and a pitch selector taken from the
 * effect bytes, and a new note action taken from the track's mode. The tests go through whole
 * value ranges, so a single wrong entry in a lookup table fails them.
 */
#include "convert/instrument_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/model_builders.h"

namespace ddm2it {
namespace {

using testing::make_song;

TEST(EnvelopeSelectors, OnlyPitchEffects2And3SelectAPreset) {
    for (int fx = 0; fx < 256; ++fx) {
        const auto number = static_cast<std::uint8_t>(fx);
        EXPECT_EQ(pitch_selector_of(number), fx == 2 || fx == 3 ? fx : 0) << fx;
        EXPECT_EQ(volume_selector_of(number), 0) << fx;
    }
}

// The parity of the two effect bytes picks the track, so every effect byte is met on both. Pitch 2
// with volume 1 falls on track 1 and must give wave 250, selectors 0 and 2, and action 0.
TEST(KeyIndexer, AgreesWithTheSelectorsForEveryEffectByte) {
    const song source = make_song({{7}, {250}}, {});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_ons, track_mode_note_offs};
    const key_indexer keys(source, plan);
    for (int pitch = 0; pitch < 256; ++pitch) {
        for (int volume = 0; volume < 256; ++volume) {
            note_event event;
            event.track = static_cast<std::uint8_t>((pitch + volume) % 2);
            event.pitch_fx = static_cast<std::uint8_t>(pitch);
            event.volume_fx = static_cast<std::uint8_t>(volume);
            const instrument_key expected{source.track_wave[event.track], volume_selector_of(event.volume_fx),
                                          pitch_selector_of(event.pitch_fx), event.track == 0 ? 1u : 0u};
            ASSERT_EQ(keys.key_of(event), expected) << pitch << "/" << volume;
        }
    }
}

TEST(KeyIndexer, ATrackWithoutNoteOffsLetsNotesRingOn) {
    EXPECT_EQ(new_note_action_of(track_mode_note_ons), 1);
    EXPECT_EQ(new_note_action_of(track_mode_note_offs), 0);
    EXPECT_EQ(new_note_action_of(track_mode_silent), 0);
    // Two tracks on one wave with the same effects, one of each mode: two keys.
    const song source = make_song({{3}, {3}}, {});
    conversion_plan plan;
    plan.track_mode = {track_mode_note_ons, track_mode_note_offs};
    const key_indexer keys(source, plan);
    note_event drum;
    note_event held;
    held.track = 1;
    EXPECT_NE(keys.key_of(drum).index(), keys.key_of(held).index());
    EXPECT_EQ(keys.key_of(drum).new_note_action, 1u);
    EXPECT_EQ(keys.key_of(held).new_note_action, 0u);
}

TEST(InstrumentKey, EveryKeyHasItsOwnIndex) {
    std::vector<int> seen(instrument_key_count, 0);
    for (std::size_t action = 0; action < new_note_action_count; ++action) {
        for (std::size_t wave = 0; wave < wave_index_count; ++wave) {
            for (std::size_t volume = 0; volume < envelope_selector_count; ++volume) {
                for (std::size_t pitch = 0; pitch < envelope_selector_count; ++pitch) {
                    const std::size_t index = instrument_key{wave, volume, pitch, action}.index();
                    // Stops the test before a stray index could write outside `seen`.
                    ASSERT_LT(index, instrument_key_count);
                    ++seen[index];
                }
            }
        }
    }
    // A 0 here would be an index no key reaches, a 2 an index shared by two keys.
    for (const int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace ddm2it
