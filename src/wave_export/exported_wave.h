// A wave as the wave export writes it: exactly what the module's sample of
// the wave plays (its data, loop and C-5 rate, from the same constructor),
// under a name that is safe in a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/module.h"
#include "input/waveset.h"

namespace ddm2it {

// The key that sounds a wave at its C-5 rate in the exported files. The
// module plays module note m of a sample at c5_speed x 2^((m - 60) / 12): note
// 60, C-5 in the tracker's numbering from C-0 = 0, at the C-5 rate itself. A
// SoundFont plays key k of a sample at its rate x 2^((k - root) / 12). Song
// note n is module note n + 35 in the module and MIDI note n + 35 in the MIDI
// file, so with the C-5 rate as the sample's rate both play it alike exactly
// when root = 60. (MIDI also calls 60 a C, middle C; the WAV files' smpl
// chunks name the same key.) Only the song notes above 84 part ways: the
// module holds them at B-9, the MIDI file goes on up to key 127.
inline constexpr std::int32_t root_key = c5_note;

struct exported_wave {
    std::string name;  // the wave's name with separators and control characters replaced
    module_sample sample;
};

// Whether the sample plays its loop: only then do the exported files carry one.
inline bool is_looped(const module_sample& sample) {
    return (sample.flags & sample_flag_loop) != 0;
}

// `name` with every '/', '\' and control character replaced by '_'.
std::string safe_name(std::string_view name);

exported_wave export_wave(const wave& source);

// "NN-NAME.wav": the wave's index, two digits at least, and its safe name;
// "NN.wav" for a wave without a name.
std::string wave_file_name(std::size_t index, std::string_view safe);

inline constexpr const char* soundfont_file_name = "waves.sf2";

}  // namespace ddm2it
