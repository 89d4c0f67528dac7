// Reads the wave export's RIFF files back: chunk sizes that add up, level by
// level, to the file, and then what a WAV file and a SoundFont bank must say
// of the waves they were written from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "input/byte_reader.h"
#include "input/waveset.h"
#include "wave_export/exported_wave.h"

namespace ddm2it::fuzzing {

struct riff_chunk {
    std::string_view tag;
    std::span<const std::uint8_t> body;  // without the pad byte
};

namespace riff_check_detail {

inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    require(at + 4 <= bytes.size());
    return load_u32(bytes.data() + at);
}

inline std::uint32_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    require(at + 2 <= bytes.size());
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

inline std::string_view tag_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    require(at + 4 <= bytes.size());
    return {reinterpret_cast<const char*>(bytes.data() + at), 4};
}

}  // namespace riff_check_detail

// The chunks that fill `area` exactly, each padded to an even length.
inline std::vector<riff_chunk> read_chunks(std::span<const std::uint8_t> area) {
    using namespace riff_check_detail;
    std::vector<riff_chunk> chunks;
    std::size_t at = 0;
    while (at < area.size()) {
        const std::string_view tag = tag_at(area, at);
        const std::uint32_t size = u32_at(area, at + 4);
        require(size <= area.size() - at - 8);
        chunks.push_back({tag, area.subspan(at + 8, size)});
        at += 8 + std::size_t{size};
        if (size % 2 != 0) {
            require(at < area.size() && area[at] == 0);
            ++at;
        }
    }
    return chunks;
}

// A LIST chunk's type and the chunks inside it.
inline std::vector<riff_chunk> read_list(const riff_chunk& list, std::string_view type) {
    require(list.tag == "LIST" && list.body.size() >= 4);
    require(riff_check_detail::tag_at(list.body, 0) == type);
    return read_chunks(list.body.subspan(4));
}

// The chunks of a whole RIFF file of form `form`.
inline std::vector<riff_chunk> read_riff(std::span<const std::uint8_t> file, std::string_view form) {
    const std::vector<riff_chunk> whole = read_chunks(file);
    require(whole.size() == 1 && whole[0].tag == "RIFF");
    require(whole[0].body.size() + 8 == file.size());
    require(whole[0].body.size() >= 4 && riff_check_detail::tag_at(whole[0].body, 0) == form);
    return read_chunks(whole[0].body.subspan(4));
}

// The points a wave plays: the first `length` bytes of its data, unsigned
// with silence at 128, as the waveset file holds them.
inline std::span<const std::uint8_t> played_points(const wave& source) {
    return source.data.first(std::min(static_cast<std::size_t>(std::max(source.length, 0)), source.data.size()));
}

// The WAV file of `exported`, the export of `source`.
inline void check_wav(std::span<const std::uint8_t> file, const wave& source, const exported_wave& exported) {
    using namespace riff_check_detail;
    const module_sample& sample = exported.sample;
    const std::vector<riff_chunk> chunks = read_riff(file, "WAVE");
    require(chunks.size() == 3);
    require(chunks[0].tag == "fmt " && chunks[0].body.size() == 16);
    const auto format = chunks[0].body;
    require(u16_at(format, 0) == 1 && u16_at(format, 2) == 1);
    const std::uint32_t rate = u32_at(format, 4);
    require(rate == static_cast<std::uint32_t>(sample.c5_speed) && rate >= 1 && rate <= 9'999'999);
    require(u32_at(format, 8) == rate && u16_at(format, 12) == 1 && u16_at(format, 14) == 8);

    // 8-bit WAV data is unsigned, as the wave's own bytes are.
    require(chunks[1].tag == "data");
    require(chunks[1].body.size() == static_cast<std::size_t>(sample.length));
    require(std::ranges::equal(chunks[1].body, played_points(source)));

    require(chunks[2].tag == "smpl");
    const auto sampler = chunks[2].body;
    const std::uint32_t loops = u32_at(sampler, 28);
    require(sampler.size() == 36 + 24 * std::size_t{loops});
    require(u32_at(sampler, 12) == static_cast<std::uint32_t>(root_key));
    const bool looped = is_looped(sample);
    require(loops == (looped ? 1u : 0u));
    if (looped) {
        // The loop's first and last frames, inside the data.
        const std::uint32_t first = u32_at(sampler, 36 + 8);
        const std::uint32_t last = u32_at(sampler, 36 + 12);
        require(first <= last && last < chunks[1].body.size());
    }
}

// The bank of `waves`, the exports of the waveset's waves `sources`.
inline void check_soundfont(std::span<const std::uint8_t> file, std::span<const wave> sources,
                            std::span<const exported_wave> waves) {
    using namespace riff_check_detail;
    const std::vector<riff_chunk> top = read_riff(file, "sfbk");
    require(top.size() == 3);
    read_list(top[0], "INFO");
    const std::vector<riff_chunk> data = read_list(top[1], "sdta");
    require(data.size() == 1 && data[0].tag == "smpl" && data[0].body.size() % 2 == 0);
    const std::size_t points = data[0].body.size() / 2;
    const std::vector<riff_chunk> hydra = read_list(top[2], "pdta");

    // The nine records of the bank's description, in their order, each a
    // whole number of its records and ending with its terminal record.
    constexpr std::string_view tags[] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
    constexpr std::size_t sizes[] = {38, 4, 10, 4, 22, 4, 10, 4, 46};
    require(hydra.size() == 9);
    std::size_t counts[9] = {};
    for (std::size_t i = 0; i < 9; ++i) {
        require(hydra[i].tag == tags[i] && hydra[i].body.size() % sizes[i] == 0);
        counts[i] = hydra[i].body.size() / sizes[i];
        require(counts[i] >= 1);
    }
    std::size_t sounding = 0;
    for (const exported_wave& wave : waves) sounding += wave.sample.length > 0 ? 1 : 0;
    require(counts[0] == waves.size() + 1);  // a preset a wave
    require(counts[4] == sounding + 1);      // an instrument a wave with sound
    require(counts[8] == sounding + 1);      // a sample header a wave with sound

    // Bag indices rise and the terminal ones close the lists they index.
    const auto record = [&](std::size_t list, std::size_t index, std::size_t offset, bool wide) {
        const std::size_t at = index * sizes[list] + offset;
        return wide ? u32_at(hydra[list].body, at) : u16_at(hydra[list].body, at);
    };
    for (std::size_t p = 0; p + 1 < counts[0]; ++p) require(record(0, p, 24, false) <= record(0, p + 1, 24, false));
    require(record(0, counts[0] - 1, 24, false) == counts[1] - 1);
    for (std::size_t b = 0; b + 1 < counts[1]; ++b) require(record(1, b, 0, false) <= record(1, b + 1, 0, false));
    require(record(1, counts[1] - 1, 0, false) == counts[3] - 1);
    for (std::size_t g = 0; g + 1 < counts[3]; ++g) {
        require(record(3, g, 0, false) == 41 && record(3, g, 2, false) < counts[4] - 1);
    }
    for (std::size_t i = 0; i + 1 < counts[4]; ++i) require(record(4, i, 20, false) <= record(4, i + 1, 20, false));
    require(record(4, counts[4] - 1, 20, false) == counts[5] - 1);
    for (std::size_t b = 0; b + 1 < counts[5]; ++b) require(record(5, b, 0, false) <= record(5, b + 1, 0, false));
    require(record(5, counts[5] - 1, 0, false) == counts[7] - 1);
    for (std::size_t g = 0; g + 1 < counts[7]; ++g) {
        if (record(7, g, 0, false) == 53) require(record(7, g, 2, false) < counts[8] - 1);
    }

    // Wave i is preset i % 128 of bank i / 128; with sound it has one zone
    // whose one generator names its instrument, whose one zone ends with its
    // sample, after the loop mode when the wave loops.
    std::size_t instrument = 0;
    for (std::size_t p = 0; p < waves.size(); ++p) {
        require(record(0, p, 20, false) == p % 128 && record(0, p, 22, false) == p / 128);
        const std::size_t zones = record(0, p + 1, 24, false) - record(0, p, 24, false);
        const bool sound = waves[p].sample.length > 0;
        require(zones == (sound ? 1u : 0u));
        if (!sound) continue;
        const std::size_t zone = record(0, p, 24, false);
        const std::size_t generator = record(1, zone, 0, false);
        require(record(1, zone + 1, 0, false) == generator + 1);
        require(record(3, generator, 2, false) == instrument);
        const std::size_t bag = record(4, instrument, 20, false);
        require(record(4, instrument + 1, 20, false) == bag + 1);
        const std::size_t first = record(5, bag, 0, false);
        const std::size_t last = record(5, bag + 1, 0, false);
        const bool looped = is_looped(waves[p].sample);
        require(last == first + (looped ? 2 : 1));
        if (looped) require(record(7, first, 0, false) == 54 && record(7, first, 2, false) == 1);
        require(record(7, last - 1, 0, false) == 53 && record(7, last - 1, 2, false) == instrument);
        ++instrument;
    }

    // Each sample lies inside the sample data, its loop inside it, at the
    // wave's rate and the root key.
    require(sources.size() == waves.size());
    std::size_t s = 0;
    for (std::size_t w = 0; w < waves.size(); ++w) {
        const exported_wave& wave = waves[w];
        if (wave.sample.length <= 0) continue;
        const std::uint32_t start = record(8, s, 20, true);
        const std::uint32_t end = record(8, s, 24, true);
        const std::uint32_t loop_start = record(8, s, 28, true);
        const std::uint32_t loop_end = record(8, s, 32, true);
        require(end - start == static_cast<std::uint32_t>(wave.sample.length));
        require(start <= end && end <= points);
        require(start <= loop_start && loop_start <= loop_end && loop_end <= end);
        require(record(8, s, 36, true) == static_cast<std::uint32_t>(wave.sample.c5_speed));
        require(hydra[8].body[s * 46 + 40] == root_key);
        // The 8-bit points, made signed, become the high bytes of 16-bit ones.
        const auto points_played = played_points(sources[w]);
        require(points_played.size() == end - start);
        for (std::size_t i = 0; i < points_played.size(); ++i) {
            const std::uint32_t signed_point = points_played[i] ^ 0x80u;
            require(u16_at(data[0].body, (start + i) * 2) == signed_point << 8);
        }
        ++s;
    }
}

}  // namespace ddm2it::fuzzing
