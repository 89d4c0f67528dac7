// A byte source over bytes in memory that hands them out in pieces of a
// chosen size, as a pipe might, and counts what it was asked for.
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

}  // namespace ddm2it::testing
