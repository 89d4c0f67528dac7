// Turning waves into module samples, and samples into whole-keyboard instruments.
#pragma once

#include <cstdint>
#include <string_view>

#include "convert/module.h"
#include "input/waveset.h"

namespace ddm2it {

// Optional envelopes that an instrument copies; nullptr means the default.
struct envelope_presets {
    const envelope* volume = nullptr;
    const envelope* panning = nullptr;
    const envelope* pitch = nullptr;
};

// The playback rates a module's sample may have: Impulse Tracker's range.
inline constexpr std::int32_t lowest_c5_speed = 1;
inline constexpr std::int32_t highest_c5_speed = 9999999;

// The playback rate for C-5 derived from a wave's tuning value, held to
// Impulse Tracker's range.
std::int32_t c5_speed_of(std::int32_t finetune);

module_sample make_sample(const wave& source);

module_instrument make_instrument(std::string_view name, std::int32_t sample_number,
                                  std::int32_t new_note_action, const envelope_presets* presets);

}  // namespace ddm2it
