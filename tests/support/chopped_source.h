// A byte source over bytes in memory that hands them out in pieces of a
// chosen size, as a pipe might, and counts what it was asked for; and one
// that also reads at an offset, as a regular file can.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "input/byte_reader.h"

namespace ddm2it::testing {

struct chopped_reads {
    std::size_t delivered = 0;  // bytes handed out so far
};

// Reads `bytes` at most `piece` bytes at a time; tells its size only when
// `size_known`. When `fail_at` is set, the read that would go past that many
// bytes fails with "Input/output error".
inline byte_source chopped_source(std::span<const std::uint8_t> bytes, std::size_t piece, bool size_known,
                                  std::shared_ptr<chopped_reads> reads = std::make_shared<chopped_reads>(),
                                  std::optional<std::size_t> fail_at = std::nullopt) {
    return {[bytes, piece, reads, fail_at](std::span<std::uint8_t> into) -> result<std::size_t> {
                const std::size_t count = std::min({into.size(), piece, bytes.size() - reads->delivered});
                if (fail_at && reads->delivered + count > *fail_at) return fail("Input/output error");
                std::memcpy(into.data(), bytes.data() + reads->delivered, count);
                reads->delivered += count;
                return count;
            },
            size_known ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt};
}

// Like chopped_source with its size known, but also reading ahead at an
// offset, at most `piece` bytes at a time: `delivered` counts the bytes
// handed out either way, and a read that would reach past `fail_at` bytes
// into the file fails. The size it tells is `told_size` when set, as of a
// file that has shrunk or grown since its size was taken.
inline byte_source offset_source(std::span<const std::uint8_t> bytes, std::size_t piece,
                                 std::shared_ptr<chopped_reads> reads = std::make_shared<chopped_reads>(),
                                 std::optional<std::size_t> fail_at = std::nullopt,
                                 std::optional<std::uint64_t> told_size = std::nullopt) {
    const auto next = std::make_shared<std::size_t>(0);  // where reading in order is
    const auto read_ahead = [bytes, piece, reads, fail_at, next](std::span<std::uint8_t> into,
                                                                 std::uint64_t ahead) -> result<std::size_t> {
        if (ahead >= bytes.size() - *next) return 0;
        const std::size_t at = *next + static_cast<std::size_t>(ahead);
        const std::size_t count = std::min({into.size(), piece, bytes.size() - at});
        if (fail_at && at + count > *fail_at) return fail("Input/output error");
        std::memcpy(into.data(), bytes.data() + at, count);
        reads->delivered += count;
        return count;
    };
    const auto skip = [bytes, next](std::uint64_t count) {
        *next += static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - *next));
    };
    return {[read_ahead, skip](std::span<std::uint8_t> into) -> result<std::size_t> {
                auto got = read_ahead(into, 0);
                if (got) skip(*got);
                return got;
            },
            told_size ? told_size : std::optional<std::uint64_t>(bytes.size()), read_ahead, skip};
}

}  // namespace ddm2it::testing
