// A small valid song and waveset that between them reach every stage of the
// conversion: looped, unlooped and 16-character-named waves, a track with
// note-offs, one without, one without events, chords, a re-struck note, a
// zero-length note, note 0, a note above the module's range and every effect
// number. The damage sweep and the fuzz seed corpora start from them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/ddm_files.h"

namespace ddm2it::testing {

inline std::vector<std::uint8_t> ramp(std::size_t length, std::uint8_t step) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(128 + i * step);
    return data;
}

// Field-by-field builders (designated initializers that leave fields out
// draw warnings from g++).
inline wave_spec make_wave(std::string name, std::vector<std::uint8_t> data, std::int32_t loop_start = 0,
                           std::int32_t loop_length = 0, std::int32_t finetune = 0) {
    wave_spec w;
    w.name = std::move(name);
    w.data = std::move(data);
    w.loop_start = loop_start;
    w.loop_length = loop_length;
    w.finetune = finetune;
    return w;
}

inline track_spec make_track(std::uint8_t wave, std::uint8_t quant, std::uint8_t vol_left,
                             std::uint8_t vol_right) {
    track_spec t;
    t.wave = wave;
    t.quant = quant;
    t.vol_left = vol_left;
    t.vol_right = vol_right;
    return t;
}

inline event_spec note_on(std::uint32_t time, std::uint8_t track, std::uint8_t note,
                          std::uint8_t pitch_fx = 0, std::uint8_t volume_fx = 0) {
    event_spec e;
    e.time = time;
    e.track = track;
    e.note = note;
    e.on = 1;
    e.pitch_fx = pitch_fx;
    e.volume_fx = volume_fx;
    return e;
}

inline event_spec note_off(std::uint32_t time, std::uint8_t track, std::uint8_t note) {
    event_spec e;
    e.time = time;
    e.track = track;
    e.note = note;
    return e;
}

inline waveset_spec damage_waveset() {
    waveset_spec spec;
    spec.first_word = 0x57415645;
    spec.waves = {make_wave("sine", ramp(120, 7), 20, 80, 0), make_wave("pluck", ramp(200, 3), 0, 0, -748),
                  make_wave("bell with a long", ramp(90, 11), 10, 80, 300)};
    return spec;
}

inline song_spec damage_song() {
    song_spec spec;
    spec.first_word = 0x44444D31;
    spec.tracks = {make_track(0, 4, 200, 100), make_track(1, 8, 128, 128), make_track(2, 2, 0, 255),
                   make_track(1, 16, 64, 64)};
    spec.events = {
        // Track 0: a chord with effects, a re-struck note, note 0, a note above the module's range.
        note_on(0, 0, 24, 1, 5), note_on(0, 0, 28, 2, 6), note_on(0, 0, 31, 3, 7), note_on(200, 0, 28, 4, 8),
        note_off(480, 0, 24), note_off(480, 0, 28), note_off(600, 0, 31), note_on(900, 0, 0, 5, 1),
        note_off(1500, 0, 0), note_on(1900, 0, 100, 6, 2), note_off(2900, 0, 100),
        // Track 1: an unlooped wave, a zero-length note, effects 7 and 8, an effect number above 8.
        note_on(30, 1, 36, 7, 3), note_off(400, 1, 36), note_on(500, 1, 40, 8, 4), note_off(500, 1, 40),
        note_on(700, 1, 43, 0, 9), note_on(760, 1, 45, 1, 0), note_off(1200, 1, 43), note_off(1300, 1, 45),
        note_on(2000, 1, 127, 2, 0), note_off(2600, 1, 127),
        // Track 2: note-ons only, two on one row.
        note_on(100, 2, 60, 0, 5), note_on(100, 2, 64), note_on(1000, 2, 67, 3, 0),
        note_on(2200, 2, 72, 0, 6), note_on(3100, 2, 60)};
    spec.events[11].aux_a = 9;
    spec.events[13].aux_b = 7;
    return spec;
}

}  // namespace ddm2it::testing
