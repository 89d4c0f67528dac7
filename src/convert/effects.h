// Note effects: handlers that write effect commands row by row, and the pitch
// envelope presets that some effect numbers select.
#pragma once

#include <array>
#include <cstdint>

#include "convert/module.h"

namespace ddm2it {

// Writes an effect into `target`, the cell of the note's channel on a row
// `rows` rows after the note's own row, at `speed` ticks per row.
using effect_handler = void (*)(cell& target, std::int32_t rows, std::int32_t speed);

inline constexpr int effect_number_count = 9;  // 0 (none) to 8

// An effect number above 8 counts as none.
constexpr std::uint8_t effective_fx(std::uint8_t number) {
    return number < effect_number_count ? number : 0;
}

void fx_vibrato_56(cell& target, std::int32_t rows, std::int32_t speed);
void fx_vibrato_46(cell& target, std::int32_t rows, std::int32_t speed);
void fx_tremolo_56(cell& target, std::int32_t rows, std::int32_t speed);
void fx_tremolo_4f(cell& target, std::int32_t rows, std::int32_t speed);
void fx_tremolo_fa(cell& target, std::int32_t rows, std::int32_t speed);
void fx_fade_in(cell& target, std::int32_t rows, std::int32_t speed);
void fx_fade_out(cell& target, std::int32_t rows, std::int32_t speed);

// Indexed by effect number 0 to 8; entry 0 and unused numbers are nullptr.
extern const std::array<effect_handler, effect_number_count> pitch_fx_handlers;
extern const std::array<effect_handler, effect_number_count> volume_fx_handlers;

// Filled once by init_envelope_presets, read only afterwards.
extern std::array<const envelope*, effect_number_count> pitch_envelopes;
extern std::array<const envelope*, effect_number_count> volume_envelopes;

void init_envelope_presets();

}  // namespace ddm2it
