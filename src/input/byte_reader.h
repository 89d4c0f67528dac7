// Little-endian reading of the input files' bytes held in memory: load_u32
// decodes a value at a place the caller has checked, and byte_reader reads a
// file's header words and blocks in order, telling the reader when fewer
// bytes are left than a count or length asks for. The song reader decodes
// its event arrays with load_u32 once the reader has handed it the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ddm2it {

// Reads an unsigned 32-bit little-endian value from the first four bytes of
// `bytes`, which the caller has checked to hold at least four.
inline std::uint32_t load_u32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class byte_reader {
  public:
    explicit byte_reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }

    // Whether `count` more bytes can be read; `count` may be any size the
    // caller worked out, however large.
    bool can_take(std::uint64_t count) const { return count <= remaining(); }

    std::optional<std::uint32_t> read_u32() {
        const auto bytes = take(4);
        if (!bytes) return std::nullopt;
        return load_u32(bytes->data());
    }

    std::optional<std::int32_t> read_i32() {
        const auto value = read_u32();
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(*value);  // two's complement, well defined since C++20
    }

    // The next `count` bytes, or nothing (and no change) when fewer are left.
    std::optional<std::span<const std::uint8_t>> take(std::uint64_t count) {
        if (!can_take(count)) return std::nullopt;
        const auto length = static_cast<std::size_t>(count);
        const auto taken = bytes_.subspan(position_, length);
        position_ += length;
        return taken;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace ddm2it
