// How the readers take in an input file: a byte_source hands out the file's
// bytes in order (from a descriptor, or from bytes in memory), and a
// byte_reader over it reads exactly what the file's counts and lengths ask
// for, little-endian, and no further. It makes room for a block as its bytes
// arrive, so a count that the file does not back costs no more memory than
// the file itself; a file that ends early is "file is truncated". From a
// source that can also read ahead at an offset (a regular file), records
// stored column by column are taken a block at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_source.h"
#include "common/result.h"

namespace ddm2it {

// Decodes an unsigned 32-bit little-endian value from the first four bytes of
// `bytes`, which the caller has checked to hold at least four.
inline std::uint32_t load_u32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The same, as a signed value.
inline std::int32_t load_i32(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(load_u32(bytes));  // two's complement, well defined since C++20
}

// A source that reads `bytes`, which must outlive it, in order or at an offset.
byte_source memory_source(std::span<const std::uint8_t> bytes);

class byte_reader {
  public:
    explicit byte_reader(byte_source& source) : source_(source) {}

    result<std::uint32_t> read_u32();
    result<std::int32_t> read_i32();

    // Fills `into` with the next bytes.
    checked read_exactly(std::span<std::uint8_t> into);

    // Reads `count` more bytes onto the end of `into`.
    checked append(std::vector<std::uint8_t>& into, std::uint64_t count);

    // Reads `count` records of `size` bytes each (`size` at most 64 KiB) and
    // hands them on in order, a run of whole records at a time, to
    // `take(std::span<const std::uint8_t>)`.
    template <typename Take>
    checked read_records(std::uint64_t count, std::size_t size, Take take);

    // Whether read_columns can take `count` records of `widths`: the source
    // reads at an offset, and its size shows that the file holds them.
    template <std::size_t Columns>
    bool can_read_columns(std::uint64_t count, const std::array<std::size_t, Columns>& widths) const;

    // Reads `count` records that the file stores column by column: every
    // record's `widths[0]` bytes, then every record's `widths[1]` bytes, and
    // so on (the widths add up to at most 64 KiB). Hands them on in order, a
    // block of records at a time, to `take(std::size_t records, columns)`,
    // where `columns[c]` holds those records' bytes of column c. Each block's
    // run of every column is read at its offset into one small reused
    // buffer, so a block's records come together while their bytes are still
    // in the cache. The file is read exactly as far as read_records would
    // read it, and a file that ends early is "file is truncated" all the
    // same. Only where can_read_columns allows.
    template <std::size_t Columns, typename Take>
    checked read_columns(std::uint64_t count, const std::array<std::size_t, Columns>& widths, Take take);

    // How many more bytes the file is expected to hold at most, when its size
    // is known: room is made for no more than this ahead of the bytes.
    std::optional<std::uint64_t> expected_left() const;

  private:
    // Reads some bytes, at least one, into `into` (not empty).
    result<std::size_t> read_some(std::span<std::uint8_t> into);
    // Fills `into` with the bytes that start `ahead` bytes past the next one,
    // leaving the reader where it is.
    checked read_ahead(std::span<std::uint8_t> into, std::uint64_t ahead);
    std::uint8_t* chunk();

    static constexpr std::size_t chunk_size = std::size_t{1} << 16;

    byte_source& source_;
    std::uint64_t consumed_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;  // read_records' buffer, made on first use, not cleared
};

template <typename Take>
checked byte_reader::read_records(std::uint64_t count, std::size_t size, Take take) {
    if (count == 0) return {};
    std::uint8_t* const buffer = chunk();
    const std::size_t whole = chunk_size / size * size;  // a chunk holds whole records only
    std::uint64_t left = count * size;
    std::size_t held = 0;  // the bytes of a record that a read cut short
    while (left > 0) {
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(whole - held, left));
        auto got = read_some({buffer + held, room});
        if (!got) return got.error();
        left -= *got;
        held += *got;
        const std::size_t ready = held / size * size;
        take(std::span<const std::uint8_t>(buffer, ready));
        std::copy(buffer + ready, buffer + held, buffer);
        held -= ready;
    }
    return {};
}

template <std::size_t Columns>
bool byte_reader::can_read_columns(std::uint64_t count,
                                   const std::array<std::size_t, Columns>& widths) const {
    std::uint64_t record = 0;
    for (const std::size_t width : widths) record += width;
    // Counts come from 32-bit fields, so count x record cannot overflow.
    return source_.read_ahead && expected_left().value_or(0) >= count * record;
}

template <std::size_t Columns, typename Take>
checked byte_reader::read_columns(std::uint64_t count, const std::array<std::size_t, Columns>& widths,
                                  Take take) {
    std::size_t record = 0;
    std::array<std::uint64_t, Columns> column_start{};  // from the next byte
    for (std::size_t c = 0; c < Columns; ++c) {
        column_start[c] = count * record;
        record += widths[c];
    }
    std::uint8_t* const buffer = chunk();
    const std::size_t block = chunk_size / record;
    std::array<std::span<const std::uint8_t>, Columns> columns;
    for (std::uint64_t first = 0; first < count;) {
        const auto records = static_cast<std::size_t>(std::min<std::uint64_t>(block, count - first));
        std::uint8_t* into = buffer;
        for (std::size_t c = 0; c < Columns; ++c) {
            const std::span<std::uint8_t> run(into, records * widths[c]);
            if (checked read = read_ahead(run, column_start[c] + first * widths[c]); !read) return read;
            columns[c] = run;
            into += run.size();
        }
        take(records, columns);
        first += records;
    }
    source_.skip(count * record);
    consumed_ += count * record;
    return {};
}

}  // namespace ddm2it
