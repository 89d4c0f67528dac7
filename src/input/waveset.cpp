#include "input/waveset.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ddm2it {

namespace {

constexpr std::size_t wave_header_size = 32;
constexpr std::size_t wave_name_size = 16;

std::string wave_fault(std::size_t index, const char* what) {
    return "wave " + std::to_string(index) + " has a negative " + what;
}

// The index just past the loop, held in range when the sum would not fit.
std::int32_t loop_end_of(std::int32_t loop_start, std::int32_t loop_length) {
    const std::int64_t end = std::int64_t{loop_start} + loop_length;
    return static_cast<std::int32_t>(std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max()));
}

// One 32-byte header as stored; `data` stays empty until the data area is read.
wave wave_of_header(const std::uint8_t* header) {
    wave w;
    const auto* name = reinterpret_cast<const char*>(header);
    w.name.assign(name, strnlen(name, wave_name_size));
    w.length = load_i32(header + 16);
    w.loop_start = load_i32(header + 20);
    w.loop_length = load_i32(header + 24);
    w.loop_end = loop_end_of(w.loop_start, w.loop_length);
    w.finetune = load_i32(header + 28);
    return w;
}

// Reads every wave header, making room for the waves as they arrive.
checked read_wave_headers(byte_reader& reader, std::vector<wave>& waves, std::uint64_t count) {
    waves.reserve(
        static_cast<std::size_t>(std::min(count, reader.expected_left().value_or(0) / wave_header_size)));
    return reader.read_records(count, wave_header_size, [&waves](std::span<const std::uint8_t> headers) {
        for (std::size_t at = 0; at < headers.size(); at += wave_header_size)
            waves.push_back(wave_of_header(headers.data() + at));
    });
}

// The headers' checks, wave by wave, once all headers are read; gives the
// size of the data area.
result<std::uint64_t> check_wave_headers(const std::vector<wave>& waves) {
    std::uint64_t data_size = 0;
    for (std::size_t index = 0; index < waves.size(); ++index) {
        if (waves[index].length < 0) return fail(wave_fault(index, "length"));
        if (waves[index].loop_length < 0) return fail(wave_fault(index, "loop length"));
        data_size += static_cast<std::uint64_t>(waves[index].length);
    }
    return data_size;
}

// The first byte after the loop repeats the loop's first byte, when both lie
// inside the data.
void copy_loop_start_past_loop_end(const wave& w, std::span<std::uint8_t> data) {
    const auto inside = [&w](std::int32_t index) { return index >= 0 && index < w.length; };
    if (w.loop_length != 0 && inside(w.loop_start) && inside(w.loop_end)) {
        data[static_cast<std::size_t>(w.loop_end)] = data[static_cast<std::size_t>(w.loop_start)];
    }
}

// Points each wave at its part of the data area, in wave order.
void share_data_area(std::vector<wave>& waves, std::vector<std::uint8_t>& area) {
    std::size_t offset = 0;
    for (wave& w : waves) {
        const auto length = static_cast<std::size_t>(w.length);
        copy_loop_start_past_loop_end(w, std::span(area).subspan(offset, length));
        offset += length;
    }
    const auto storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(area));
    offset = 0;
    for (wave& w : waves) {
        const auto length = static_cast<std::size_t>(w.length);
        w.data = std::span(*storage).subspan(offset, length);
        w.storage = storage;
        offset += length;
    }
}

}  // namespace

void set_wave_data(wave& w, std::vector<std::uint8_t> bytes) {
    auto storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    w.data = *storage;
    w.storage = std::move(storage);
}

result<waveset> read_waveset(byte_source& file) {
    byte_reader reader(file);
    if (auto first_word = reader.read_u32(); !first_word) return first_word.error();
    auto count = reader.read_i32();
    if (!count) return count.error();
    waveset loaded;
    if (*count <= 0) return loaded;

    if (checked read = read_wave_headers(reader, loaded.waves, static_cast<std::uint64_t>(*count)); !read)
        return read.error();
    auto data_size = check_wave_headers(loaded.waves);
    if (!data_size) return data_size.error();
    std::vector<std::uint8_t> area;
    if (checked read = reader.append(area, *data_size); !read) return read.error();
    share_data_area(loaded.waves, area);
    loaded.wave_count = *count;
    return loaded;
}

result<waveset> read_waveset(std::span<const std::uint8_t> file) {
    byte_source source = memory_source(file);
    return read_waveset(source);
}

}  // namespace ddm2it
