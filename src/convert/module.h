// The in-memory Impulse Tracker module that the conversion builds and the
// writer serialises. Records are zero-filled on creation: a field that no step
// sets reads as 0, a text field as empty.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ddm2it {

// Capacities of a module.
inline constexpr int max_channels = 64;
inline constexpr int max_patterns = 250;
inline constexpr int max_samples = 128;
inline constexpr int max_instruments = 128;
inline constexpr int max_pattern_rows = 200;
inline constexpr int default_pattern_rows = 64;
inline constexpr int envelope_node_capacity = 25;
inline constexpr int keyboard_keys = 120;

// Cell and order-list values.
inline constexpr std::uint8_t note_cut = 254;
inline constexpr std::uint8_t order_end = 255;
inline constexpr std::uint8_t highest_note = 119;  // B-9
inline constexpr int module_note_offset = 35;      // module note = song note + 35
inline constexpr int c5_note = 60;                 // C-5: a sample plays it at its c5_speed

// Effect command numbers (1 = A ... 26 = Z).
inline constexpr std::uint8_t command_pattern_break = 3;  // C
inline constexpr std::uint8_t command_volume_slide = 4;   // D
inline constexpr std::uint8_t command_vibrato = 8;        // H
inline constexpr std::uint8_t command_tremolo = 18;       // R

// Sample flag bits.
inline constexpr std::int32_t sample_flag_present = 1;
inline constexpr std::int32_t sample_flag_16bit = 2;
inline constexpr std::int32_t sample_flag_loop = 16;

// Envelope flag bits.
inline constexpr std::int32_t envelope_flag_on = 1;

// New-note actions.
inline constexpr std::int32_t new_note_action_cut = 0;
inline constexpr std::int32_t new_note_action_continue = 1;

// Bytes held elsewhere, kept alive by `owner` where nothing else is known to
// outlive them; equal to others when their bytes are, whoever holds them.
struct shared_bytes : std::span<const std::uint8_t> {
    std::shared_ptr<const void> owner;

    using std::span<const std::uint8_t>::span;
    shared_bytes(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper = {})
        : std::span<const std::uint8_t>(bytes), owner(std::move(keeper)) {}

    friend bool operator==(const shared_bytes& a, const shared_bytes& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

// A text field: zero-terminated text followed by zero bytes.
template <std::size_t N>
using text_field = std::array<char, N>;

// Stores `text` in `field`, cut to N - 1 characters so the terminator fits.
template <std::size_t N>
void set_text(text_field<N>& field, std::string_view text) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

// The text held in `field`: its bytes up to the first zero, or all N.
template <std::size_t N>
std::string_view text_of(const text_field<N>& field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

struct envelope {
    std::int32_t flags = 0;
    std::int32_t node_count = 0;
    std::int32_t loop_begin = 0;
    std::int32_t loop_end = 0;
    std::int32_t sustain_begin = 0;
    std::int32_t sustain_end = 0;
    std::array<std::int32_t, envelope_node_capacity> node_tick{};
    std::array<std::int32_t, envelope_node_capacity> node_value{};

    friend bool operator==(const envelope&, const envelope&) = default;
};

struct module_sample {
    text_field<16> file_name{};
    text_field<26> name{};
    std::int32_t global_volume = 0;
    std::int32_t default_volume = 0;
    std::int32_t flags = 0;
    std::int32_t length = 0;
    std::int32_t loop_begin = 0;
    std::int32_t loop_end = 0;
    std::int32_t sustain_begin = 0;
    std::int32_t sustain_end = 0;
    std::int32_t c5_speed = 0;
    std::int32_t vibrato_speed = 0;
    std::int32_t vibrato_depth = 0;
    std::int32_t vibrato_rate = 0;
    std::int32_t vibrato_type = 0;
    std::int32_t default_pan = 0;
    // The sound: `length` points of one byte (two, low byte first, with
    // 16-bit data), unsigned with silence at the middle value, as the wave
    // has them; the module file holds them signed, silence at 0.
    shared_bytes data;

    friend bool operator==(const module_sample&, const module_sample&) = default;
};

struct module_instrument {
    text_field<16> file_name{};
    text_field<26> name{};
    std::int32_t new_note_action = 0;
    std::int32_t duplicate_check_type = 0;
    std::int32_t duplicate_check_action = 0;
    std::int32_t fadeout = 0;
    std::int32_t pitch_pan_separation = 0;
    std::int32_t pitch_pan_center = 0;
    std::int32_t global_volume = 0;
    std::int32_t default_pan = 0;
    std::array<std::int32_t, keyboard_keys> keyboard_note{};
    std::array<std::int32_t, keyboard_keys> keyboard_sample{};
    envelope volume_envelope;
    envelope panning_envelope;
    envelope pitch_envelope;

    friend bool operator==(const module_instrument&, const module_instrument&) = default;
};

struct cell {
    std::uint8_t note = 0;
    std::uint8_t instrument = 0;
    std::uint8_t volume = 0;
    std::uint8_t command = 0;
    std::uint8_t command_value = 0;

    friend bool operator==(const cell&, const cell&) = default;
};

struct pattern {
    std::int32_t rows = 0;  // 1 to max_pattern_rows, the same in every pattern of a module
    std::int32_t channels = 0;
    std::vector<cell> cells;  // row-major: row r, channel c is cells[r * channels + c]

    friend bool operator==(const pattern&, const pattern&) = default;
};

struct module {
    text_field<26> song_name{};
    std::int32_t order_count = 0;
    std::int32_t instrument_count = 0;
    std::int32_t sample_count = 0;
    std::int32_t pattern_count = 0;
    std::int32_t global_volume = 0;
    std::int32_t initial_speed = 0;
    std::int32_t initial_tempo = 0;
    std::int32_t separation = 0;
    std::array<std::uint8_t, max_channels> channel_pan{};
    std::array<std::uint8_t, max_channels> channel_volume{};
    std::vector<std::uint8_t> orders;            // order_count entries
    std::vector<module_instrument> instruments;  // instrument_count entries
    std::vector<module_sample> samples;          // sample_count entries
    std::vector<pattern> patterns;               // pattern_count entries

    friend bool operator==(const module&, const module&) = default;
};

}  // namespace ddm2it
