#include "wave_export/soundfont_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "wave_export/riff.h"

namespace ddm2it {

namespace {

// Record sizes and generator numbers of the SoundFont 2.01 format.
constexpr std::int32_t name_width = 20;
constexpr std::int32_t max_bank_name_width = 256;
constexpr std::int32_t modulator_record_size = 10;
constexpr std::int32_t generator_instrument = 41;
constexpr std::int32_t generator_sample_id = 53;
constexpr std::int32_t generator_sample_modes = 54;
constexpr std::int32_t sample_modes_loop = 1;  // loop for as long as the note sounds
constexpr std::int32_t sample_type_mono = 1;
// Every sample is followed by this many zero points, which synthesizers read
// past its end when they interpolate.
constexpr std::int64_t guard_points = 46;
// Everything in the bank but the sample points, for a bank of `count` waves.
constexpr std::int64_t bank_overhead(std::int64_t count) {
    return 1024 + count * (38 + 4 + 4 + 22 + 4 + 12 + 46);
}

// A wave without data gets a preset that plays nothing: no zone, no
// instrument, no sample.
bool has_sound(const exported_wave& wave) {
    return wave.sample.length > 0;
}

void append_info(byte_buffer& out, std::string_view bank_name) {
    const std::int32_t list = begin_list(out, "INFO");
    std::int32_t chunk = begin_chunk(out, "ifil");
    append_u16(out, 2);  // version 2.01
    append_u16(out, 1);
    end_chunk(out, chunk);
    chunk = begin_chunk(out, "isng");
    append_text(out, "EMU8000", 8);
    end_chunk(out, chunk);
    chunk = begin_chunk(out, "INAM");
    // Zero-terminated and of even length, at most 256 bytes.
    const auto width = std::min(static_cast<std::int32_t>(bank_name.size() + 2) & ~1, max_bank_name_width);
    append_text(out, bank_name, width);
    end_chunk(out, chunk);
    end_chunk(out, list);
}

// 16-bit points from the unsigned 8-bit ones: each, made signed, becomes the
// high byte.
void append_sample_data(byte_buffer& out, std::span<const exported_wave> waves) {
    const std::int32_t list = begin_list(out, "sdta");
    const std::int32_t chunk = begin_chunk(out, "smpl");
    for (const exported_wave& wave : waves) {
        if (!has_sound(wave)) continue;
        for (const std::uint8_t point : wave.sample.data) append_u16(out, (point - 128) * 256);
        append_zeros(out, static_cast<std::int32_t>(guard_points * 2));
    }
    end_chunk(out, chunk);
    end_chunk(out, list);
}

// A modulator list that holds only its terminal record, all zeros.
void append_no_modulators(byte_buffer& out, std::string_view tag) {
    const std::int32_t chunk = begin_chunk(out, tag);
    append_zeros(out, modulator_record_size);
    end_chunk(out, chunk);
}

// The preset headers: wave i is preset i % 128 of bank i / 128, with one zone
// when it has sound.
void append_presets(byte_buffer& out, std::span<const exported_wave> waves) {
    std::int32_t chunk = begin_chunk(out, "phdr");
    std::int32_t zone = 0;
    for (std::size_t i = 0; i < waves.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        append_text(out, waves[i].name, name_width);
        append_u16(out, index % programs_per_bank);
        append_u16(out, index / programs_per_bank);
        append_u16(out, zone);
        append_zeros(out, 12);  // library, genre, morphology
        if (has_sound(waves[i])) ++zone;
    }
    append_text(out, "EOP", name_width);
    append_zeros(out, 4);
    append_u16(out, zone);
    append_zeros(out, 12);
    end_chunk(out, chunk);

    // Each zone has one generator, the instrument, and no modulator.
    chunk = begin_chunk(out, "pbag");
    for (std::int32_t z = 0; z <= zone; ++z) {
        append_u16(out, z);
        append_u16(out, 0);
    }
    end_chunk(out, chunk);
    append_no_modulators(out, "pmod");
    chunk = begin_chunk(out, "pgen");
    for (std::int32_t z = 0; z < zone; ++z) {
        append_u16(out, generator_instrument);
        append_u16(out, z);
    }
    append_zeros(out, 4);
    end_chunk(out, chunk);
}

// One instrument per wave with sound, of one zone over the whole keyboard and
// every velocity: the loop mode, then the sample.
void append_instruments(byte_buffer& out, std::span<const exported_wave> waves) {
    std::int32_t chunk = begin_chunk(out, "inst");
    std::int32_t count = 0;
    std::int32_t generators = 0;
    for (const exported_wave& wave : waves) {
        if (!has_sound(wave)) continue;
        append_text(out, wave.name, name_width);
        append_u16(out, count++);
    }
    append_text(out, "EOI", name_width);
    append_u16(out, count);
    end_chunk(out, chunk);

    chunk = begin_chunk(out, "ibag");
    for (const exported_wave& wave : waves) {
        if (!has_sound(wave)) continue;
        append_u16(out, generators);
        append_u16(out, 0);
        generators += is_looped(wave.sample) ? 2 : 1;
    }
    append_u16(out, generators);
    append_u16(out, 0);
    end_chunk(out, chunk);
    append_no_modulators(out, "imod");

    chunk = begin_chunk(out, "igen");
    std::int32_t sample = 0;
    for (const exported_wave& wave : waves) {
        if (!has_sound(wave)) continue;
        if (is_looped(wave.sample)) {
            append_u16(out, generator_sample_modes);
            append_u16(out, sample_modes_loop);
        }
        append_u16(out, generator_sample_id);
        append_u16(out, sample++);
    }
    append_zeros(out, 4);
    end_chunk(out, chunk);
}

// The sample headers: where each wave's points lie in the sample data, its
// loop (the end being the point after the loop, as in the module; an unlooped
// wave's loop is its whole length, never played), its rate and root key.
void append_sample_headers(byte_buffer& out, std::span<const exported_wave> waves) {
    const std::int32_t chunk = begin_chunk(out, "shdr");
    std::uint32_t start = 0;
    for (const exported_wave& wave : waves) {
        if (!has_sound(wave)) continue;
        const module_sample& sample = wave.sample;
        const auto end = start + static_cast<std::uint32_t>(sample.length);
        append_text(out, wave.name, name_width);
        append_u32(out, start);
        append_u32(out, end);
        append_u32(out, is_looped(sample) ? start + static_cast<std::uint32_t>(sample.loop_begin) : start);
        append_u32(out, is_looped(sample) ? start + static_cast<std::uint32_t>(sample.loop_end) : end);
        append_u32(out, static_cast<std::uint32_t>(sample.c5_speed));
        append_byte(out, root_key);
        append_byte(out, 0);  // pitch correction
        append_u16(out, 0);   // sample link
        append_u16(out, sample_type_mono);
        start = end + static_cast<std::uint32_t>(guard_points);
    }
    append_text(out, "EOS", name_width);
    append_zeros(out, 26);
    end_chunk(out, chunk);
}

}  // namespace

result<byte_buffer> write_soundfont(std::span<const exported_wave> waves, std::string_view bank_name) {
    std::int64_t points = 0;
    for (const exported_wave& wave : waves) {
        if (has_sound(wave)) points += wave.sample.length + guard_points;
    }
    const auto count = static_cast<std::int64_t>(waves.size());
    // Zones and generators are counted in 16 bits, two generators a wave at most.
    const std::int64_t size = points * 2 + bank_overhead(count);
    if (count > std::numeric_limits<std::uint16_t>::max() / 2 ||
        size > std::numeric_limits<std::int32_t>::max())
        return fail("the waves are too many or too long for a SoundFont bank");

    byte_buffer out = make_buffer();
    grow_buffer(out, size);
    const std::int32_t riff = begin_chunk(out, "RIFF");
    append_tag(out, "sfbk");
    append_info(out, bank_name);
    append_sample_data(out, waves);
    const std::int32_t list = begin_list(out, "pdta");
    append_presets(out, waves);
    append_instruments(out, waves);
    append_sample_headers(out, waves);
    end_chunk(out, list);
    end_chunk(out, riff);
    return out;
}

}  // namespace ddm2it
