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

// The key that sounds a wave at its C-5 rate in the exported files: module
// note 60 (C-5) plays a sample at that rate, and a song note n is module note
// n + 35 and MIDI note n + 35 alike, so MIDI key 60 must play the wave
// unchanged for every song note to sound in the MIDI file as in the module.
inline constexpr std::int32_t root_key = 60;

struct exported_wave {
    std::string name;  // the wave's name with separators and control characters replaced
    module_sample sample;
};

// `name` with every '/', '\' and control character replaced by '_'.
std::string safe_name(std::string_view name);

exported_wave export_wave(const wave& source);

// "NN-NAME.wav": the wave's index, two digits at least, and its safe name;
// "NN.wav" for a wave without a name.
std::string wave_file_name(std::size_t index, std::string_view safe);

inline constexpr const char* soundfont_file_name = "waves.sf2";

}  // namespace ddm2it
