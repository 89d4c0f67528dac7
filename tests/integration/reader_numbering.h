// How libopenmpt and libxmp number what they read from an .it file, and the
// way back to the file's own numbering. This is the one place where the
// readers' conventions are translated; the tests compare what comes out of
// these functions with the module the converter built, field for field, so
// anything not listed here must be identical in the file and in the reader.
//
// Field by field, the file's numbering, then libopenmpt's, then libxmp's:
//
// - note: 0 none, 0-119 C-0 to B-9, 254 cut, 255 off, 120-253 fade;
//   libopenmpt 0 none, 1 + note, 0xFE cut, 0xFF off, 0xFD fade;
//   libxmp 0 none, 1 + note, 0x82 cut, 0x81 off, 0x83 fade.
// - volume column: 0-64 set the volume; libopenmpt gives a kind
//   (VOLCMD_VOLUME) and the value; libxmp gives 1 + the value, 0 when empty.
// - effect command: 1 = A ... 26 = Z; both readers use numbers of their own
//   (libopenmpt's CMD_* list, libxmp's FX_* list). The parameter comes as
//   written; libxmp drops a parameter that stands without a command.
// - order list: ends with 255; libopenmpt leaves the end marker out, libxmp
//   shows it.
// - sample count: libopenmpt shows a module without samples as one with a
//   single nameless empty sample; libxmp shows the true count.
// - channel count: both count the channels up to the last one any pattern
//   uses, and never fewer than one.
// - seen through libxmp only (libopenmpt does not show them): the C-5 speed,
//   as a transpose from 8363 Hz in 1/128 semitones (xpo * 128 + fin); channel
//   pan x 4, at most 255; pitch envelope values x 50; panning envelope values
//   + 32 when the envelope is on; no sample data for samples shorter than two
//   bytes.
//
// A value that a reader cannot map back (a note fade, an effect we never
// write) comes out as `untranslatable`, which never equals a byte of a cell,
// so the comparison fails and names the reader's own value.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ddm2it::testing {

inline constexpr int untranslatable = 0x1000;

// Effect commands of the file that the converter writes.
inline constexpr int it_pattern_break = 3;  // C
inline constexpr int it_volume_slide = 4;   // D
inline constexpr int it_vibrato = 8;        // H
inline constexpr int it_tremolo = 18;       // R

namespace openmpt_numbering {

inline constexpr int note_cut = 0xFE;
inline constexpr int note_off = 0xFF;
inline constexpr int order_end = 0xFFFF;
inline constexpr int volcmd_none = 0;
inline constexpr int volcmd_volume = 1;
// libopenmpt's own effect numbers (its CMD_* list).
inline constexpr int cmd_none = 0;
inline constexpr int cmd_vibrato = 5;
inline constexpr int cmd_tremolo = 8;
inline constexpr int cmd_volume_slide = 11;
inline constexpr int cmd_pattern_break = 14;

inline int file_note(int note) {
    if (note == 0) return 0;
    if (note >= 1 && note <= 120) return note - 1;
    if (note == note_cut || note == note_off) return note;
    return untranslatable + note;
}

// The volume column comes as a kind and a value.
inline int file_volume(int kind, int value) {
    if (kind == volcmd_none) return 0;
    if (kind == volcmd_volume) return value;
    return untranslatable + kind;
}

inline int file_command(int command) {
    switch (command) {
        case cmd_none:
            return 0;
        case cmd_pattern_break:
            return it_pattern_break;
        case cmd_volume_slide:
            return it_volume_slide;
        case cmd_vibrato:
            return it_vibrato;
        case cmd_tremolo:
            return it_tremolo;
        default:
            return untranslatable + command;
    }
}

inline int file_order(int pattern) {
    return pattern == order_end ? 255 : pattern;
}

// libopenmpt's order list stops before the end marker that ends ours (libxmp
// shows the marker, so a file without it still fails there).
inline std::vector<int> file_order_list(std::vector<int> orders) {
    orders.push_back(255);
    return orders;
}

// libopenmpt shows a module without samples as one with a single nameless
// empty sample (libxmp shows the true count, so a wrong count fails there).
inline std::vector<std::string> sample_names(std::vector<std::string> file_names) {
    if (file_names.empty()) file_names.emplace_back();
    return file_names;
}

}  // namespace openmpt_numbering

namespace xmp_numbering {

inline constexpr int key_off = 0x81;
inline constexpr int key_cut = 0x82;
// libxmp's own effect numbers (its FX_* list).
inline constexpr int fx_none = 0x00;
inline constexpr int fx_vibrato = 0x04;
inline constexpr int fx_tremolo = 0x07;
inline constexpr int fx_volume_slide = 0x0A;
inline constexpr int fx_it_break = 0x8E;

inline int file_note(int note) {
    if (note == 0) return 0;
    if (note >= 1 && note <= 120) return note - 1;
    if (note == key_cut) return 254;
    if (note == key_off) return 255;
    return untranslatable + note;
}

inline int file_volume(int volume) {
    return volume == 0 ? 0 : volume - 1;
}

// libxmp stores the parameter only beside a command; the tests never write a
// parameter without one.
inline int file_command(int command) {
    switch (command) {
        case fx_none:
            return 0;
        case fx_it_break:
            return it_pattern_break;
        case fx_volume_slide:
            return it_volume_slide;
        case fx_vibrato:
            return it_vibrato;
        case fx_tremolo:
            return it_tremolo;
        default:
            return untranslatable + command;
    }
}

// The transpose libxmp derives from a C-5 speed: 1536 x log2(speed / 8363),
// truncated, in 1/128 semitones; 0 for a speed of 0 or less.
inline int transpose_of_c5_speed(std::int32_t c5_speed) {
    if (c5_speed <= 0) return 0;
    return static_cast<int>(1536.0 * std::log2(static_cast<double>(c5_speed) / 8363.0));
}

inline int channel_pan(int file_pan) {
    return file_pan * 4 > 255 ? 255 : file_pan * 4;
}

enum class envelope_kind { volume, panning, pitch };

// libxmp centres a panning envelope that is on at 32 and scales pitch
// envelope values by 50.
inline int envelope_value(envelope_kind kind, bool on, int file_value) {
    switch (kind) {
        case envelope_kind::volume:
            return file_value;
        case envelope_kind::panning:
            return on ? file_value + 32 : file_value;
        case envelope_kind::pitch:
            return file_value * 50;
    }
    return file_value;
}

// libxmp loads no data for a sample shorter than two bytes.
inline std::vector<std::int8_t> sample_data(std::span<const std::int8_t> file_data) {
    if (file_data.size() < 2) return {};
    return {file_data.begin(), file_data.end()};
}

}  // namespace xmp_numbering

// The channel count both readers report for a module whose patterns have
// `file_channels` channels: they count the channels up to the last one in use
// and never fewer than one.
inline int reader_channel_count(int file_channels) {
    return file_channels < 1 ? 1 : file_channels;
}

}  // namespace ddm2it::testing
