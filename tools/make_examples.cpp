// Writes the bundled example: DIR/demo.mus, a 24-second piece in A minor, and
// DIR/waves.wst, the synthesized waves it plays. The output depends on nothing
// but this file, so running it again gives the same bytes.
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <vector>

#include "fixtures/ddm_files.h"
#include "fixtures/song_composer.h"

namespace {

using ddm2it::fixtures::song_composer;
using ddm2it::fixtures::song_to_write;
using ddm2it::fixtures::track_to_write;
using ddm2it::fixtures::wave_to_write;
using ddm2it::fixtures::waveset_to_write;

// Wave indices in the waveset.
constexpr std::uint8_t wave_sine = 0;
constexpr std::uint8_t wave_square = 1;
constexpr std::uint8_t wave_saw = 2;
constexpr std::uint8_t wave_triangle = 3;
constexpr std::uint8_t wave_noise = 4;
constexpr std::uint8_t wave_kick = 5;

// Tuning values: the playback rate for C-5 is (finetune + 748) x 11.042 Hz.
// A 64-byte cycle at 16739 Hz and a 32-byte cycle at 8369 Hz both sound
// middle C (about 261.5 Hz) on C-5; the bass cycle at 2097 Hz sounds two
// octaves lower; the drums are drawn at 8259 Hz and play at that rate on C-5.
constexpr std::int32_t finetune_64_at_middle_c = 768;
constexpr std::int32_t finetune_32_at_middle_c = 10;
constexpr std::int32_t finetune_32_two_octaves_down = -558;
constexpr std::int32_t finetune_native = 0;
constexpr double drum_rate = 8259.0;

constexpr double silence = 128.0;

std::uint8_t to_byte(double value) {
    const double clamped = std::fmin(255.0, std::fmax(0.0, std::round(silence + value)));
    return static_cast<std::uint8_t>(clamped);
}

// One looped cycle of `length` bytes; `shape` maps the phase 0..1 to -1..1.
template <typename Shape>
wave_to_write cycle(const char* name, int length, std::int32_t finetune, double amplitude, Shape shape) {
    wave_to_write w{.name = name,
                    .data = {},
                    .loop_start = 0,
                    .loop_length = length,
                    .finetune = finetune,
                    .length_field = {}};
    for (int i = 0; i < length; ++i) w.data.push_back(to_byte(amplitude * shape(i / double(length))));
    return w;
}

// A burst of white noise that decays; unlooped.
wave_to_write noise_burst() {
    wave_to_write w{.name = "noise burst",
                    .data = {},
                    .loop_start = 0,
                    .loop_length = 0,
                    .finetune = finetune_native,
                    .length_field = {}};
    std::uint32_t state = 0x2545F491u;  // fixed seed
    const int length = 4000;
    for (int i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        const double white = (double(state >> 8) / double(1u << 24)) * 2.0 - 1.0;
        const double decay = std::exp(-i / 700.0);
        w.data.push_back(to_byte(120.0 * white * decay));
    }
    return w;
}

// A sine whose pitch falls from 160 Hz to 45 Hz as it dies away; unlooped.
wave_to_write kick_drum() {
    wave_to_write w{.name = "kick",
                    .data = {},
                    .loop_start = 0,
                    .loop_length = 0,
                    .finetune = finetune_native,
                    .length_field = {}};
    const int length = 2400;
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / drum_rate;
        const double frequency = 45.0 + 115.0 * std::exp(-t * 18.0);
        phase += frequency / drum_rate;
        const double decay = std::exp(-t * 9.0);
        w.data.push_back(to_byte(124.0 * decay * std::sin(2.0 * std::numbers::pi * phase)));
    }
    return w;
}

waveset_to_write example_waveset() {
    const double two_pi = 2.0 * std::numbers::pi;
    waveset_to_write set;
    set.waves.push_back(
        cycle("sine", 64, finetune_64_at_middle_c, 120.0, [&](double p) { return std::sin(two_pi * p); }));
    set.waves.push_back(
        cycle("square", 32, finetune_32_at_middle_c, 70.0, [](double p) { return p < 0.5 ? 1.0 : -1.0; }));
    set.waves.push_back(
        cycle("saw bass", 32, finetune_32_two_octaves_down, 110.0, [](double p) { return 1.0 - 2.0 * p; }));
    set.waves.push_back(cycle("triangle", 64, finetune_64_at_middle_c, 120.0,
                              [](double p) { return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p; }));
    set.waves.push_back(noise_burst());
    set.waves.push_back(kick_drum());
    return set;
}

// Effect numbers as the song file stores them.
constexpr std::uint8_t fx_none = 0;
constexpr std::uint8_t pitch_vibrato = 1;        // H56
constexpr std::uint8_t pitch_rise = 2;           // pitch envelope from below
constexpr std::uint8_t pitch_fall = 3;           // pitch envelope from above
constexpr std::uint8_t pitch_vibrato_slow = 8;   // H46
constexpr std::uint8_t volume_tremolo = 1;       // R56
constexpr std::uint8_t volume_tremolo_deep = 5;  // R4F
constexpr std::uint8_t volume_tremolo_fast = 6;  // RFA
constexpr std::uint8_t volume_fade_in = 7;       // volume 1, then D10
constexpr std::uint8_t volume_fade_out = 8;      // D01

// Tracks, in the order of their channels.
constexpr std::uint8_t track_lead = 0;
constexpr std::uint8_t track_pad = 1;
constexpr std::uint8_t track_bass = 2;
constexpr std::uint8_t track_bells = 3;
constexpr std::uint8_t track_kick = 4;
constexpr std::uint8_t track_snare = 5;

// Every track has quantisation 8: speed 64 / 8 = 8 ticks of 1/64 s per row,
// so a row is 1/8 s, a sixteenth note at 120 beats per minute, and a bar of
// 4/4 takes 16 rows (a pattern holds four bars). In song time units of 1/120 s
// a row lasts 15, and the composer places events by row.
constexpr std::uint8_t quant = 8;
constexpr int rows_per_bar = 16;

// Module note numbers: C-5 = 60. The song stores them 35 lower.
constexpr int C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11;
constexpr std::uint8_t note(int pitch_class, int octave) {
    return static_cast<std::uint8_t>(octave * 12 + pitch_class - 35);
}

struct chord {
    std::uint8_t root;  // the bass note
    std::vector<std::uint8_t> pad;
};

// Am, F, C, G and back: the four chords of the piece.
const chord a_minor{note(A, 4), {note(A, 4), note(C, 5), note(E, 5)}};
const chord f_major{note(F, 4), {note(F, 4), note(A, 4), note(C, 5)}};
const chord c_major{note(C, 5), {note(G, 4), note(C, 5), note(E, 5)}};
const chord g_major{note(G, 4), {note(G, 4), note(B, 4), note(D, 5)}};

struct lead_note {
    int row;  // within the bar
    int length;
    std::uint8_t n;
    std::uint8_t pitch_fx = fx_none;
};

song_to_write example_song() {
    song_composer c({
        {.wave = wave_square, .quant = quant, .vol_left = 80, .vol_right = 112},    // lead, a little right
        {.wave = wave_triangle, .quant = quant, .vol_left = 120, .vol_right = 56},  // pad, left
        {.wave = wave_saw, .quant = quant, .vol_left = 124, .vol_right = 124},      // bass, centre
        {.wave = wave_sine, .quant = quant, .vol_left = 40, .vol_right = 120},      // bells, right
        {.wave = wave_kick, .quant = quant, .vol_left = 128, .vol_right = 128},     // kick, centre
        {.wave = wave_noise, .quant = quant, .vol_left = 64, .vol_right = 80},      // snare and hats
    });

    const std::vector<const chord*> bars = {&a_minor, &f_major, &c_major, &g_major,   // intro
                                            &a_minor, &f_major, &c_major, &g_major,   // theme
                                            &a_minor, &f_major, &g_major, &a_minor};  // answer, last chord
    const int last_bar = static_cast<int>(bars.size()) - 1;

    for (int bar = 0; bar <= last_bar; ++bar) {
        const int at = bar * rows_per_bar;
        const chord& ch = *bars[static_cast<std::size_t>(bar)];

        // Pad: the chord held for the bar. It swells in at the start, trembles
        // under the theme and fades out at the end.
        std::uint8_t pad_fx = fx_none;
        if (bar == 0) pad_fx = volume_fade_in;
        if (bar >= 4 && bar <= 7) pad_fx = volume_tremolo;
        if (bar == last_bar) pad_fx = volume_fade_out;
        for (const std::uint8_t n : ch.pad) c.play(at, rows_per_bar, track_pad, n, fx_none, pad_fx);

        // Bass from bar 3 on: the root on the beats, the octave on the off-beats.
        // The first note of a bar scoops up into the pitch, the octave drops onto it.
        if (bar >= 2 && bar < last_bar) {
            for (int beat = 0; beat < 4; ++beat) {
                const std::uint8_t fx = (beat == 0 && bar >= 4) ? pitch_rise : fx_none;
                // Beats 2 and 4 make room for the octave that follows them.
                const int length = (beat % 2 == 1 && bar >= 4) ? 2 : 3;
                c.play(at + beat * 4, length, track_bass, ch.root, fx);
            }
            if (bar >= 4) {
                c.play(at + 6, 1, track_bass, static_cast<std::uint8_t>(ch.root + 12), pitch_fall);
                c.play(at + 14, 1, track_bass, static_cast<std::uint8_t>(ch.root + 12), pitch_fall);
            }
        }
        if (bar == last_bar) c.play(at, rows_per_bar, track_bass, ch.root);

        // Drums: no note-offs. Kick on 1 and 3 with a push before 3 from bar 5
        // on; snare on 2 and 4 from bar 3; hats on the off-beat eighths.
        c.on(at, track_kick, note(C, 5));
        if (bar == last_bar) continue;
        c.on(at + 8, track_kick, note(C, 5));
        if (bar >= 4) c.on(at + 7, track_kick, note(C, 5));
        if (bar >= 2) {
            c.on(at + 4, track_snare, note(C, 5));
            c.on(at + 12, track_snare, note(C, 5));
        }
        for (int eighth = 1; eighth < 8; eighth += 2) c.on(at + eighth * 2, track_snare, note(C, 7));
    }
    // A crash (the noise slowed down) opens the theme and the answer.
    c.on(4 * rows_per_bar, track_snare, note(A, 4));
    c.on(8 * rows_per_bar, track_snare, note(A, 4));

    // The lead: the theme over bars 5 to 8, the answer over bars 9 to 12. Long
    // notes carry vibrato; some leaps scoop up or fall onto their note.
    const std::vector<std::vector<lead_note>> lead = {
        {{0, 6, note(E, 5), pitch_vibrato}, {6, 2, note(D, 5)}, {8, 4, note(C, 5)}, {12, 4, note(D, 5)}},
        {{0, 6, note(C, 5), pitch_vibrato}, {6, 2, note(A, 4)}, {8, 4, note(A, 4)}, {12, 4, note(C, 5)}},
        {{0, 4, note(G, 5), pitch_rise},
         {4, 4, note(E, 5)},
         {8, 4, note(C, 5)},
         {12, 2, note(D, 5)},
         {14, 2, note(E, 5)}},
        {{0, 12, note(D, 5), pitch_vibrato_slow}, {12, 4, note(B, 4)}},
        {{0, 4, note(A, 5), pitch_rise},
         {4, 2, note(G, 5)},
         {6, 2, note(E, 5)},
         {8, 4, note(C, 5)},
         {12, 4, note(E, 5)}},
        {{0, 6, note(F, 5), pitch_vibrato}, {6, 2, note(E, 5)}, {8, 4, note(C, 5)}, {12, 4, note(A, 4)}},
        {{0, 4, note(D, 6), pitch_fall}, {4, 4, note(B, 5)}, {8, 8, note(G, 5), pitch_vibrato}},
        {{0, 16, note(A, 5), pitch_vibrato_slow}},
    };
    for (std::size_t bar = 0; bar < lead.size(); ++bar) {
        const int at = (4 + static_cast<int>(bar)) * rows_per_bar;
        for (const lead_note& n : lead[bar]) c.play(at + n.row, n.length, track_lead, n.n, n.pitch_fx);
    }

    // Bells: an arpeggio an octave above the pad under the answer, fading in on
    // its first note, trembling after, and fading out on the last chord.
    const std::vector<std::uint8_t> arpeggio = {note(A, 5), note(C, 6), note(E, 6), note(C, 6),
                                                note(F, 5), note(A, 5), note(C, 6), note(A, 5),
                                                note(G, 5), note(B, 5), note(D, 6), note(B, 5)};
    for (std::size_t i = 0; i < arpeggio.size(); ++i) {
        const int row = 8 * rows_per_bar + static_cast<int>(i) * 4;
        std::uint8_t fx = i == 0 ? volume_fade_in : (i % 4 == 2 ? volume_tremolo_fast : volume_tremolo_deep);
        if (i % 4 == 0 && i > 0) fx = fx_none;
        c.play(row, 3, track_bells, arpeggio[i], fx_none, fx);
    }
    c.play(last_bar * rows_per_bar, rows_per_bar, track_bells, note(E, 6), fx_none, volume_fade_out);

    // The song ends on its last event, which is not played: the note-offs of
    // the last bar stand on the first row of a fourth pattern, so three
    // patterns (192 rows, 24 seconds) play.
    return c.song();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_examples DIRECTORY\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        ddm2it::fixtures::write_file(dir / "waves.wst", ddm2it::fixtures::build_waveset(example_waveset()));
        ddm2it::fixtures::write_file(dir / "demo.mus", ddm2it::fixtures::build_song(example_song()));
    } catch (const std::exception& e) {
        std::cerr << "make_examples: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
