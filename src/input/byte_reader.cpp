#include "input/byte_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace ddm2it {

namespace {

constexpr const char* truncated = "file is truncated";
// The least room made at a time for a block whose file gives no size.
constexpr std::size_t first_room = std::size_t{1} << 16;

}  // namespace

byte_source memory_source(std::span<const std::uint8_t> bytes) {
    // The reads in order and the reads ahead share where the next byte is.
    const auto next = std::make_shared<std::size_t>(0);
    const auto read_ahead = [bytes, next](std::span<std::uint8_t> into,
                                          std::uint64_t ahead) -> result<std::size_t> {
        const std::size_t left = bytes.size() - *next;
        if (ahead >= left) return 0;
        const std::size_t at = *next + static_cast<std::size_t>(ahead);
        const std::size_t count = std::min(into.size(), bytes.size() - at);
        std::memcpy(into.data(), bytes.data() + at, count);
        return count;
    };
    const auto skip = [bytes, next](std::uint64_t count) {
        *next += static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - *next));
    };
    return {[read_ahead, skip](std::span<std::uint8_t> into) -> result<std::size_t> {
                auto got = read_ahead(into, 0);
                skip(*got);
                return got;
            },
            bytes.size(), read_ahead, skip};
}

std::uint8_t* byte_reader::chunk() {
    if (!chunk_) chunk_.reset(new std::uint8_t[chunk_size]);  // default-initialised: not cleared
    return chunk_.get();
}

result<std::size_t> byte_reader::read_some(std::span<std::uint8_t> into) {
    auto got = source_.read(into);
    if (!got) return got;
    if (*got == 0) return fail(truncated);
    consumed_ += *got;
    return got;
}

checked byte_reader::read_ahead(std::span<std::uint8_t> into, std::uint64_t ahead) {
    for (std::size_t filled = 0; filled < into.size();) {
        auto got = source_.read_ahead(into.subspan(filled), ahead + filled);
        if (!got) return got.error();
        if (*got == 0) return fail(truncated);
        filled += *got;
    }
    return {};
}

std::optional<std::uint64_t> byte_reader::expected_left() const {
    if (!source_.size) return std::nullopt;
    return *source_.size > consumed_ ? *source_.size - consumed_ : 0;
}

checked byte_reader::read_exactly(std::span<std::uint8_t> into) {
    for (std::size_t filled = 0; filled < into.size();) {
        auto got = read_some(into.subspan(filled));
        if (!got) return got.error();
        filled += *got;
    }
    return {};
}

result<std::uint32_t> byte_reader::read_u32() {
    std::array<std::uint8_t, 4> bytes;
    if (checked read = read_exactly(bytes); !read) return read.error();
    return load_u32(bytes.data());
}

result<std::int32_t> byte_reader::read_i32() {
    auto value = read_u32();
    if (!value) return value.error();
    return static_cast<std::int32_t>(*value);  // two's complement, well defined since C++20
}

checked byte_reader::append(std::vector<std::uint8_t>& into, std::uint64_t count) {
    const std::uint64_t target = into.size() + count;
    // All the room at once when the file is known to hold the bytes; else
    // twice the room each time it fills, so what a damaged count makes room
    // for stays within twice what the file gave.
    const std::uint64_t backed = std::min(count, expected_left().value_or(0));
    into.reserve(static_cast<std::size_t>(into.size() + backed));
    while (into.size() < target) {
        if (into.size() == into.capacity()) {
            const std::uint64_t wanted = std::max<std::uint64_t>(2 * into.capacity(), first_room);
            into.reserve(static_cast<std::size_t>(std::min(target, wanted)));
        }
        const std::size_t start = into.size();
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(target, into.capacity()) - start);
        into.resize(start + room);
        auto got = read_some({into.data() + start, room});
        if (!got) {
            into.resize(start);
            return got.error();
        }
        into.resize(start + *got);
    }
    return {};
}

}  // namespace ddm2it
