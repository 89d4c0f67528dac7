// Builds song and waveset records (and the plans made from them) directly,
// for tests of the conversion that do not go through the file readers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "convert/plan.h"
#include "fixtures/ddm_files.h"
#include "fixtures/field_builders.h"
#include "input/song.h"
#include "input/waveset.h"

namespace ddm2it::testing {

using fixtures::event_to_write;
using fixtures::note_off;
using fixtures::note_on;
using fixtures::track_to_write;

// A song with the given tracks and events, the events taken as they stand
// (already in playing order).
inline song make_song(const std::vector<track_to_write>& tracks, const std::vector<event_to_write>& events) {
    song result;
    result.track_count = static_cast<std::int32_t>(tracks.size());
    result.event_count = static_cast<std::int32_t>(events.size());
    for (const track_to_write& track : tracks) {
        result.track_wave.push_back(track.wave);
        result.track_quant.push_back(track.quant);
        result.track_vol_left.push_back(track.vol_left);
        result.track_vol_right.push_back(track.vol_right);
    }
    for (const event_to_write& event : events) {
        note_event made;
        made.time = event.time;
        made.track = event.track;
        made.note = event.note;
        made.on = event.on;
        made.aux_a = event.aux_a;
        made.pitch_fx = event.pitch_fx;
        made.volume_fx = event.volume_fx;
        made.aux_b = event.aux_b;
        result.events.push_back(made);
    }
    return result;
}

// A wave of `length` bytes counting up from 0 (mod 256), looped when
// `loop_length` is not 0.
inline wave make_wave(std::string name, std::int32_t length, std::int32_t loop_start = 0,
                      std::int32_t loop_length = 0, std::int32_t finetune = 0) {
    wave result;
    result.name = std::move(name);
    result.length = length;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    set_wave_data(result, std::move(data));
    result.loop_start = loop_start;
    result.loop_length = loop_length;
    result.loop_end = loop_start + loop_length;
    result.finetune = finetune;
    return result;
}

inline waveset make_waveset(std::vector<wave> waves) {
    waveset result;
    result.wave_count = static_cast<std::int32_t>(waves.size());
    result.waves = std::move(waves);
    return result;
}

// The whole plan of a song that fits a module.
inline conversion_plan plan_for(const song& source, const waveset& waves) {
    result<conversion_plan> plan = build_plan(source, waves, {});
    EXPECT_TRUE(plan) << plan.reason();
    return plan ? std::move(*plan) : conversion_plan{};
}

}  // namespace ddm2it::testing
