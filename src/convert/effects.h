// Note effects: handlers that write effect commands row by row, and the pitch
// envelope presets that some effect numbers select.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "convert/module.h"

namespace ddm2it {

// Writes an effect into `target`, the cell of the note's channel on a row
// `rows` rows after the note's own row, at `speed` ticks per row.
using effect_handler = void (*)(cell& target, std::int32_t rows, std::int32_t speed);

inline constexpr int effect_number_count = 9;  // 0 (none) to 8

// Effects run for the rows whose start lies less than this many ticks after
// the note's start.
inline constexpr std::int64_t effect_tick_span = 256;

// The rows, counted from the note's own row, on which a handler writes at
// `speed` (at least 1) ticks per row: row 0 always, and row r while
// r * speed < effect_tick_span, that is r < ceil(effect_tick_span / speed).
// From this many rows after the note on, a handler writes nothing.
constexpr std::int32_t effect_rows(std::int32_t speed) {
    const std::int64_t ticks = std::max<std::int64_t>(speed, 1);
    return static_cast<std::int32_t>(std::max<std::int64_t>((effect_tick_span + ticks - 1) / ticks, 1));
}

// On the rows 1 to effect_rows - 1 after the note's own row every handler
// writes its command alone, the same byte it writes on the note's own row:
// placement, having called the handler on the note's own row, writes that
// byte itself on those rows, which gives the same cells as calling it there.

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

// The handler of a note-on: its pitch effect's if it has one, else its
// volume effect's, else none (nullptr).
inline effect_handler handler_for(std::uint8_t pitch_fx, std::uint8_t volume_fx) {
    if (const effect_handler pitch = pitch_fx_handlers[effective_fx(pitch_fx)]; pitch != nullptr)
        return pitch;
    return volume_fx_handlers[effective_fx(volume_fx)];
}

// A pitch envelope that starts `start_value` units off the note's pitch and
// reaches it at tick 15.
constexpr envelope pitch_slide(std::int32_t start_value) {
    envelope slide;
    slide.flags = envelope_flag_on;
    slide.node_count = 2;
    slide.node_tick[0] = 0;
    slide.node_value[0] = start_value;
    slide.node_tick[1] = 15;
    slide.node_value[1] = 0;
    return slide;
}

inline constexpr envelope rising_preset = pitch_slide(-4);
inline constexpr envelope falling_preset = pitch_slide(2);

// The envelope presets an effect number selects, indexed by effect number 0
// to 8; numbers that select none are nullptr.
inline constexpr std::array<const envelope*, effect_number_count> pitch_envelopes = {
    nullptr, nullptr, &rising_preset, &falling_preset, nullptr, nullptr, nullptr, nullptr, nullptr,
};
inline constexpr std::array<const envelope*, effect_number_count> volume_envelopes{};

}  // namespace ddm2it
