#include "input/waveset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "input/byte_reader.h"

namespace ddm2it {

namespace {

constexpr std::uint64_t wave_header_size = 32;
constexpr std::size_t wave_name_size = 16;
constexpr const char* truncated = "file is truncated";

std::string wave_fault(std::size_t index, const char* what) {
    return "wave " + std::to_string(index) + " has a negative " + what;
}

// The index just past the loop, held in range when the sum would not fit.
std::int32_t loop_end_of(std::int32_t loop_start, std::int32_t loop_length) {
    const std::int64_t end = std::int64_t{loop_start} + loop_length;
    return static_cast<std::int32_t>(std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max()));
}

// Reads one 32-byte header; `data` stays empty until the data area is read.
result<wave> read_wave_header(byte_reader& reader, std::size_t index) {
    const auto name_bytes = reader.take(wave_name_size);
    const auto length = reader.read_i32();
    const auto loop_start = reader.read_i32();
    const auto loop_length = reader.read_i32();
    const auto finetune = reader.read_i32();
    if (!name_bytes || !length || !loop_start || !loop_length || !finetune) return fail(truncated);
    if (*length < 0) return fail(wave_fault(index, "length"));
    if (*loop_length < 0) return fail(wave_fault(index, "loop length"));
    wave header;
    const auto* name = reinterpret_cast<const char*>(name_bytes->data());
    header.name.assign(name, strnlen(name, wave_name_size));
    header.length = *length;
    header.loop_start = *loop_start;
    header.loop_length = *loop_length;
    header.loop_end = loop_end_of(*loop_start, *loop_length);
    header.finetune = *finetune;
    return header;
}

// The first byte after the loop repeats the loop's first byte, when both lie
// inside the data.
void copy_loop_start_past_loop_end(wave& w) {
    const auto inside = [&w](std::int32_t index) { return index >= 0 && index < w.length; };
    if (w.loop_length != 0 && inside(w.loop_start) && inside(w.loop_end)) {
        w.data[static_cast<std::size_t>(w.loop_end)] = w.data[static_cast<std::size_t>(w.loop_start)];
    }
}

}  // namespace

result<waveset> read_waveset(std::span<const std::uint8_t> file) {
    byte_reader reader(file);
    const auto first_word = reader.read_u32();
    const auto count = reader.read_i32();
    if (!first_word || !count) return fail(truncated);
    waveset loaded;
    if (*count <= 0) return loaded;

    const auto wave_count = static_cast<std::size_t>(*count);
    if (!reader.can_take(wave_header_size * wave_count)) return fail(truncated);
    loaded.waves.reserve(wave_count);
    std::uint64_t data_size = 0;
    for (std::size_t index = 0; index < wave_count; ++index) {
        auto header = read_wave_header(reader, index);
        if (!header) return header.error();
        data_size += static_cast<std::uint64_t>(header->length);
        loaded.waves.push_back(std::move(*header));
    }
    if (!reader.can_take(data_size)) return fail(truncated);
    for (auto& w : loaded.waves) {
        const auto bytes = reader.take(static_cast<std::uint64_t>(w.length));
        w.data.assign(bytes->begin(), bytes->end());
        copy_loop_start_past_loop_end(w);
    }
    loaded.wave_count = *count;
    return loaded;
}

}  // namespace ddm2it
