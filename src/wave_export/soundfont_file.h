// The waves of a waveset as a SoundFont 2 bank: one preset per wave, numbered
// by the wave's index (bank index / 128, program index % 128), that plays the
// wave over the whole keyboard with its loop, at its C-5 rate on the root key.
// The 8-bit waves become 16-bit sample data.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"
#include "wave_export/exported_wave.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

inline constexpr std::int32_t programs_per_bank = 128;

result<byte_buffer> write_soundfont(std::span<const exported_wave> waves, std::string_view bank_name);

}  // namespace ddm2it
