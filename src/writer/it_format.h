// Record sizes, field offsets, fixed values and flag bits of the Impulse
// Tracker file as this writer produces it.
#pragma once

#include <cstdint>

namespace ddm2it::it_format {

// Magic words opening the header and the sample and instrument records.
inline constexpr char header_magic[] = "IMPM";
inline constexpr char sample_magic[] = "IMPS";
inline constexpr char instrument_magic[] = "IMPI";
inline constexpr std::int32_t magic_size = 4;

// Widths of text fields in the file.
inline constexpr std::int32_t name_width = 26;
inline constexpr std::int32_t file_name_width = 12;

// Header.
inline constexpr std::int32_t header_size = 192;
inline constexpr std::int32_t header_counts_offset = 0x20;  // order, instrument, sample, pattern counts
inline constexpr std::int32_t header_global_volume_offset = 0x30;
inline constexpr std::int32_t header_channel_pan_offset = 0x40;
inline constexpr std::int32_t header_channel_volume_offset = 0x80;
inline constexpr std::int32_t header_channel_entries = 64;
static_assert(header_channel_pan_offset + header_channel_entries == header_channel_volume_offset);
static_assert(header_channel_volume_offset + header_channel_entries == header_size);

inline constexpr std::int32_t row_highlight_minor = 4;
inline constexpr std::int32_t row_highlight_major = 16;
inline constexpr std::int32_t tracker_version = 0x0214;
inline constexpr std::int32_t compatible_version = 0x0214;
inline constexpr std::int32_t mix_volume = 45;

// Header flags.
inline constexpr std::int32_t flag_stereo = 0x01;
inline constexpr std::int32_t flag_instruments = 0x04;
inline constexpr std::int32_t flag_linear_slides = 0x08;
inline constexpr std::int32_t flag_shared_portamento_memory = 0x20;
inline constexpr std::int32_t header_flags =
    flag_stereo | flag_instruments | flag_linear_slides | flag_shared_portamento_memory;
static_assert(header_flags == 0x2D);

// Header "special" bits; bit 0 (a song message is attached) stays clear.
inline constexpr std::int32_t special_edit_history = 0x02;
inline constexpr std::int32_t special_row_highlights = 0x04;
inline constexpr std::int32_t header_special = special_edit_history | special_row_highlights;

// Offset tables: one 32-bit absolute file offset per record.
inline constexpr std::int32_t offset_entry_size = 4;

// Sample header, followed at once by the sample's data.
inline constexpr std::int32_t sample_header_size = 80;
inline constexpr std::int32_t sample_name_offset = 0x14;
inline constexpr std::int32_t sample_length_offset = 0x30;
inline constexpr std::int32_t sample_data_offset_field = 0x48;
inline constexpr std::int32_t sample_vibrato_bytes = 4;
static_assert(sample_data_offset_field + 4 + sample_vibrato_bytes == sample_header_size);
inline constexpr std::int32_t sample_convert_signed = 1;

// Instrument record: the 554-byte instrument header and 3 trailing zero bytes
// more, so consecutive records lie 557 bytes apart.
inline constexpr std::int32_t instrument_record_size = 557;
inline constexpr std::int32_t instrument_name_offset = 0x20;
inline constexpr std::int32_t instrument_midi_bytes = 6;
inline constexpr std::int32_t instrument_keyboard_offset = 0x40;
inline constexpr std::int32_t instrument_keyboard_keys = 120;
inline constexpr std::int32_t instrument_envelopes_offset = 0x130;
inline constexpr std::int32_t instrument_trailing_offset = 0x226;
inline constexpr std::int32_t instrument_trailing_zeros = 7;

// Envelope, three in each instrument record.
inline constexpr std::int32_t envelope_size = 82;
inline constexpr std::int32_t envelope_nodes = 25;
inline constexpr std::int32_t envelope_node_size = 3;  // value byte, then 16-bit tick
inline constexpr std::int32_t envelope_nodes_offset = 6;
static_assert(envelope_nodes_offset + envelope_nodes * envelope_node_size + 1 == envelope_size);
static_assert(instrument_name_offset + name_width + instrument_midi_bytes == instrument_keyboard_offset);
static_assert(instrument_keyboard_offset + 2 * instrument_keyboard_keys == instrument_envelopes_offset);
static_assert(instrument_envelopes_offset + 3 * envelope_size == instrument_trailing_offset);
static_assert(instrument_trailing_offset + instrument_trailing_zeros == instrument_record_size);

// Pattern record: 8-byte header (packed length, rows, 4 reserved), then the packed rows.
inline constexpr std::int32_t pattern_header_size = 8;
inline constexpr std::int32_t pattern_channels = 64;

// Packed rows: the channel byte holds channel + 1; its bit 7 says a mask byte follows.
inline constexpr std::uint8_t row_end = 0;
inline constexpr std::uint8_t channel_mask_follows = 0x80;

// Mask bits: a value follows, or the channel's last value repeats.
inline constexpr std::uint8_t mask_note = 0x01;
inline constexpr std::uint8_t mask_instrument = 0x02;
inline constexpr std::uint8_t mask_volume = 0x04;
inline constexpr std::uint8_t mask_command = 0x08;
inline constexpr std::uint8_t mask_same_note = 0x10;
inline constexpr std::uint8_t mask_same_instrument = 0x20;
inline constexpr std::uint8_t mask_same_volume = 0x40;
inline constexpr std::uint8_t mask_same_command = 0x80;

// Most bytes one cell can take: channel byte, mask, note, instrument, volume, command, value.
inline constexpr std::int32_t max_cell_bytes = 7;

// Most bytes one packed row of `channels` channels can take: every cell at its
// longest, then the row end.
constexpr std::int32_t longest_packed_row(std::int32_t channels) {
    return channels * max_cell_bytes + 1;
}

// The packed rows of a pattern, as many bytes as the 16-bit length field
// counts. 64 rows of 64 channels always fit; longer patterns may not.
inline constexpr std::int32_t largest_packed_length = 0xFFFF;
static_assert(64 * longest_packed_row(pattern_channels) <= largest_packed_length);

}  // namespace ddm2it::it_format
