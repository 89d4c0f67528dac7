#include "input/waveset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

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

// The data area's bytes, which reading may still change, and what holds them.
struct data_area {
    std::span<std::uint8_t> bytes;
    std::shared_ptr<const void> keeper;
};

// The data area as waves hold it: its bytes, kept alive with their keeper.
wave_storage storage_of(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper) {
    struct held_area {
        std::span<const std::uint8_t> bytes;
        std::shared_ptr<const void> keeper;
    };
    const auto held = std::make_shared<const held_area>(held_area{bytes, std::move(keeper)});
    return wave_storage(held, &held->bytes);
}

// Points each wave at its part of the data area, in wave order.
void share_data_area(std::vector<wave>& waves, const data_area& area) {
    std::size_t offset = 0;
    for (wave& w : waves) {
        const auto length = static_cast<std::size_t>(w.length);
        copy_loop_start_past_loop_end(w, area.bytes.subspan(offset, length));
        offset += length;
    }
    const wave_storage storage = storage_of(area.bytes, area.keeper);
    offset = 0;
    for (wave& w : waves) {
        const auto length = static_cast<std::size_t>(w.length);
        w.data = storage->subspan(offset, length);
        w.storage = storage;
        offset += length;
    }
}

// Reads the waveset's counts and headers from `file`, and then has
// `take_area(reader, size)` give the data area of `size` bytes that follows
// them (result<data_area>).
template <typename TakeArea>
result<waveset> read_waveset_with(byte_source& file, TakeArea take_area) {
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
    result<data_area> area = take_area(reader, *data_size);
    if (!area) return area.error();
    share_data_area(loaded.waves, *area);
    loaded.wave_count = *count;
    return loaded;
}

// Reads the data area into memory of its own.
result<data_area> read_data_area(byte_reader& reader, std::uint64_t size) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (checked read = reader.append(*bytes, size); !read) return read.error();
    return data_area{*bytes, bytes};
}

}  // namespace

void set_wave_data(wave& w, std::vector<std::uint8_t> bytes) {
    const auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    w.storage = storage_of(*held, held);
    w.data = *w.storage;
}

result<waveset> read_waveset(byte_source& file) {
    return read_waveset_with(file, read_data_area);
}

result<waveset> read_waveset(std::span<const std::uint8_t> file) {
    byte_source source = memory_source(file);
    return read_waveset(source);
}

result<waveset> read_waveset_in_place(std::span<std::uint8_t> file, std::shared_ptr<const void> keeper) {
    byte_source source = memory_source(file);
    // The data area is the file's bytes right after the headers, where the
    // file holds all of them; where it does not, the data are read as the
    // other readers read them, to fail as they fail.
    return read_waveset_with(source, [&](byte_reader& reader, std::uint64_t size) -> result<data_area> {
        const std::uint64_t left = reader.expected_left().value_or(0);
        if (left < size) return read_data_area(reader, size);
        const std::size_t start = file.size() - static_cast<std::size_t>(left);
        return data_area{file.subspan(start, static_cast<std::size_t>(size)), std::move(keeper)};
    });
}

}  // namespace ddm2it
