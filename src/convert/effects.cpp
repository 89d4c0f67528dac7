#include "convert/effects.h"

namespace ddm2it {

namespace {

constexpr std::uint8_t fade_in_start_volume = 1;

// Every handler writes its parameter on the note's own row and its command on
// each row within the tick span (effect_rows); a parameter of 0 on later rows makes the
// player reuse the one set on the first row.
void run_effect(cell& target, std::int32_t rows, std::int32_t speed, std::uint8_t command,
                std::uint8_t parameter) {
    if (rows == 0) target.command_value = parameter;
    if (rows < effect_rows(speed)) target.command = command;
}

}  // namespace

void fx_vibrato_56(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_vibrato, 0x56);
}

void fx_vibrato_46(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_vibrato, 0x46);
}

void fx_tremolo_56(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_tremolo, 0x56);
}

void fx_tremolo_4f(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_tremolo, 0x4F);
}

void fx_tremolo_fa(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_tremolo, 0xFA);
}

void fx_fade_in(cell& target, std::int32_t rows, std::int32_t speed) {
    if (rows == 0) target.volume = fade_in_start_volume;
    run_effect(target, rows, speed, command_volume_slide, 0x10);
}

void fx_fade_out(cell& target, std::int32_t rows, std::int32_t speed) {
    run_effect(target, rows, speed, command_volume_slide, 0x01);
}

const std::array<effect_handler, effect_number_count> pitch_fx_handlers = {
    nullptr, fx_vibrato_56, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fx_vibrato_46,
};

const std::array<effect_handler, effect_number_count> volume_fx_handlers = {
    nullptr, fx_tremolo_56, nullptr, nullptr, nullptr, fx_tremolo_4f, fx_tremolo_fa, fx_fade_in, fx_fade_out,
};

}  // namespace ddm2it
