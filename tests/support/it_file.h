// A reader of Impulse Tracker module files for tests: it parses the header,
// order list, offset tables, sample headers and data, instrument records with
// their envelopes and pattern records, and unpacks packed patterns into cells
// the way a player does, with per-channel memories. It is strict: truncated
// data, bad magics and malformed packed rows throw it_format_error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/module.h"

namespace ddm2it::testing {

struct it_format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of a fixed field: its bytes up to the first zero, or all of them.
template <std::size_t N>
std::string field_text(const std::array<char, N>& field) {
    std::size_t end = 0;
    while (end < N && field[end] != '\0') ++end;
    return std::string(field.data(), end);
}

struct it_header {
    std::array<char, 4> magic{};
    std::array<char, 26> song_name{};
    std::uint8_t highlight_minor = 0;
    std::uint8_t highlight_major = 0;
    std::uint16_t order_count = 0;
    std::uint16_t instrument_count = 0;
    std::uint16_t sample_count = 0;
    std::uint16_t pattern_count = 0;
    std::uint16_t created_with = 0;
    std::uint16_t compatible_with = 0;
    std::uint16_t flags = 0;
    std::uint16_t special = 0;
    std::uint8_t global_volume = 0;
    std::uint8_t mix_volume = 0;
    std::uint8_t initial_speed = 0;
    std::uint8_t initial_tempo = 0;
    std::uint8_t separation = 0;
    std::uint8_t pitch_wheel_depth = 0;
    std::uint16_t message_length = 0;
    std::uint32_t message_offset = 0;
    std::uint32_t reserved = 0;
    std::array<std::uint8_t, 64> channel_pan{};
    std::array<std::uint8_t, 64> channel_volume{};
};

struct it_sample {
    std::uint32_t offset = 0;  // where the sample header begins in the file
    std::array<char, 4> magic{};
    std::array<char, 12> file_name{};
    std::uint8_t reserved = 0;
    std::uint8_t global_volume = 0;
    std::uint8_t flags = 0;
    std::uint8_t default_volume = 0;
    std::array<char, 26> name{};
    std::uint8_t convert = 0;
    std::uint8_t default_pan = 0;
    std::uint32_t length = 0;
    std::uint32_t loop_begin = 0;
    std::uint32_t loop_end = 0;
    std::uint32_t c5_speed = 0;
    std::uint32_t sustain_begin = 0;
    std::uint32_t sustain_end = 0;
    std::uint32_t data_offset = 0;
    std::uint8_t vibrato_speed = 0;
    std::uint8_t vibrato_depth = 0;
    std::uint8_t vibrato_rate = 0;
    std::uint8_t vibrato_type = 0;
    // The sample's data at data_offset when the sample-present flag is set:
    // `length` bytes, twice that for 16-bit samples.
    std::vector<std::uint8_t> data;
};

struct it_envelope_node {
    std::int8_t value = 0;
    std::uint16_t tick = 0;
};

struct it_envelope {
    std::uint8_t flags = 0;
    std::uint8_t node_count = 0;
    std::uint8_t loop_begin = 0;
    std::uint8_t loop_end = 0;
    std::uint8_t sustain_begin = 0;
    std::uint8_t sustain_end = 0;
    std::array<it_envelope_node, 25> nodes{};
    std::uint8_t reserved = 0;
};

struct it_keyboard_entry {
    std::uint8_t note = 0;
    std::uint8_t sample = 0;
};

struct it_instrument {
    std::uint32_t offset = 0;  // where the record begins in the file
    std::array<char, 4> magic{};
    std::array<char, 12> file_name{};
    std::uint8_t reserved = 0;
    std::uint8_t new_note_action = 0;
    std::uint8_t duplicate_check_type = 0;
    std::uint8_t duplicate_check_action = 0;
    std::uint16_t fadeout = 0;
    std::uint8_t pitch_pan_separation = 0;
    std::uint8_t pitch_pan_center = 0;
    std::uint8_t global_volume = 0;
    std::uint8_t default_pan = 0;
    std::uint8_t random_volume = 0;
    std::uint8_t random_pan = 0;
    std::uint16_t tracker_version = 0;
    std::uint8_t sample_count = 0;
    std::uint8_t reserved_2 = 0;
    std::array<char, 26> name{};
    std::uint8_t filter_cutoff = 0;
    std::uint8_t filter_resonance = 0;
    std::uint8_t midi_channel = 0;
    std::uint8_t midi_program = 0;
    std::uint16_t midi_bank = 0;
    std::array<it_keyboard_entry, 120> keyboard{};
    it_envelope volume_envelope;
    it_envelope panning_envelope;
    it_envelope pitch_envelope;
    // The bytes from 0x226 on: 4 within the 554-byte instrument header, then
    // up to 3 more as far as the file holds them (7 in all for a 557-byte record).
    std::vector<std::uint8_t> trailing;
};

struct it_pattern {
    std::uint32_t offset = 0;  // 0: no record, an empty pattern of 64 rows
    std::uint16_t packed_length = 0;
    std::uint16_t rows = 0;
    std::uint32_t reserved = 0;
    std::vector<std::uint8_t> packed;  // the packed rows, packed_length bytes
};

struct parsed_module {
    it_header header;
    std::vector<std::uint8_t> orders;
    std::vector<std::uint32_t> instrument_offsets;
    std::vector<std::uint32_t> sample_offsets;
    std::vector<std::uint32_t> pattern_offsets;
    std::vector<it_instrument> instruments;  // in table order
    std::vector<it_sample> samples;          // in table order
    std::vector<it_pattern> patterns;        // in table order
};

parsed_module parse_it(std::span<const std::uint8_t> file);

// Unpacks packed rows into rows x channels cells, row-major. The packed rows
// must hold exactly `rows` rows, each entry naming a channel below `channels`
// at most once per row.
std::vector<cell> unpack_pattern(std::span<const std::uint8_t> packed, int rows, int channels);
std::vector<cell> unpack_pattern(const it_pattern& source, int channels);

}  // namespace ddm2it::testing
