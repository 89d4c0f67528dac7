// Where an input file's bytes come from, as the readers take them in: read
// in order, and at an offset where the file allows it. The program's input
// files hand theirs out through one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/result.h"

namespace ddm2it {

// Where a file's bytes come from.
struct byte_source {
    // Reads at most `into.size()` bytes into `into` and gives how many it
    // read, 0 at the end of the file, or the system's reason for failing.
    std::function<result<std::size_t>(std::span<std::uint8_t> into)> read;
    // How many bytes the file holds, when known beforehand. Only a guide
    // for making room: the file may still end sooner or go on longer.
    std::optional<std::uint64_t> size;
    // Where the source can read at an offset (a regular file, bytes in
    // memory): reads at most `into.size()` bytes of those that start `ahead`
    // bytes past the next one `read` gives, with read's results, and leaves
    // where `read` goes on from alone; and moves `read` on past the next
    // `count` bytes, as reading them would. Both empty otherwise.
    std::function<result<std::size_t>(std::span<std::uint8_t> into, std::uint64_t ahead)> read_ahead{};
    std::function<void(std::uint64_t count)> skip{};
};

}  // namespace ddm2it
