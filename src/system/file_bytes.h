// The bytes that replace_file writes, as both sides of the system hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"
#include "system/system.h"

namespace ddm2it {

// The bytes replace_file writes: held whole, or made as they are written.
struct file_bytes {
    std::span<const std::uint8_t> whole;
    const made_bytes* made = nullptr;

    std::size_t size() const { return made != nullptr ? made->size : whole.size(); }
};

// The bytes for a file written in place, all of them at once: made bytes are
// made whole and asked for first, before the file is touched, so that
// nothing of it changes when the answer is no.
inline result<std::span<const std::uint8_t>> whole_bytes(const file_bytes& bytes) {
    if (bytes.made == nullptr) return bytes.whole;
    const std::span<const std::uint8_t> all = bytes.made->make_whole();
    if (bytes.made->before_put) {
        if (checked go_on = bytes.made->before_put(); !go_on) return go_on.error();
    }
    return all;
}

}  // namespace ddm2it
