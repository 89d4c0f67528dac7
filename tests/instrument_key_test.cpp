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

TEST(KeyIndexer, AgreesWithTheSelectorsForEveryEffectByte) {
    const song source = make_song({{7}, {250}}, {});
    const key_indexer keys(source);
    for (int pitch = 0; pitch < 256; ++pitch) {
        for (int volume = 0; volume < 256; ++volume) {
            note_event event;
            event.track = static_cast<std::uint8_t>((pitch + volume) % 2);
            event.pitch_fx = static_cast<std::uint8_t>(pitch);
            event.volume_fx = static_cast<std::uint8_t>(volume);
            const instrument_key expected{source.track_wave[event.track], volume_selector_of(event.volume_fx),
                                          pitch_selector_of(event.pitch_fx)};
            ASSERT_EQ(keys.key_of(event), expected) << pitch << "/" << volume;
        }
    }
}

TEST(InstrumentKey, EveryKeyHasItsOwnIndex) {
    std::vector<int> seen(instrument_key_count, 0);
    for (std::size_t wave = 0; wave < wave_index_count; ++wave) {
        for (std::size_t volume = 0; volume < envelope_selector_count; ++volume) {
            for (std::size_t pitch = 0; pitch < envelope_selector_count; ++pitch) {
                const std::size_t index = instrument_key{wave, volume, pitch}.index();
                ASSERT_LT(index, instrument_key_count);
                ++seen[index];
            }
        }
    }
    for (const int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace ddm2it
