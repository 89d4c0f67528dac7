// The input of the whole-pipeline target: a 32-bit little-endian length L, then
// L bytes of waveset file (fewer when the input ends first), then the song file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ddm2it::fuzzing {

struct pipeline_input {
    std::span<const std::uint8_t> waveset_file;
    std::span<const std::uint8_t> song_file;
};

inline pipeline_input split_pipeline_input(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return {{}, {}};
    const std::uint32_t declared =
        static_cast<std::uint32_t>(input[0]) | static_cast<std::uint32_t>(input[1]) << 8 |
        static_cast<std::uint32_t>(input[2]) << 16 | static_cast<std::uint32_t>(input[3]) << 24;
    const auto rest = input.subspan(4);
    const std::size_t waveset_size = declared < rest.size() ? declared : rest.size();
    return {rest.first(waveset_size), rest.subspan(waveset_size)};
}

inline std::vector<std::uint8_t> join_pipeline_input(std::span<const std::uint8_t> waveset_file,
                                                     std::span<const std::uint8_t> song_file) {
    std::vector<std::uint8_t> out;
    const auto size = static_cast<std::uint32_t>(waveset_file.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), waveset_file.begin(), waveset_file.end());
    out.insert(out.end(), song_file.begin(), song_file.end());
    return out;
}

}  // namespace ddm2it::fuzzing
