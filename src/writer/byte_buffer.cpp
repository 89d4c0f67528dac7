#include "writer/byte_buffer.h"

namespace ddm2it {

byte_buffer make_buffer() { return {}; }
void grow_buffer(byte_buffer&, std::int64_t) {}
void append_byte(byte_buffer&, std::int32_t) {}
void append_u16(byte_buffer&, std::int32_t) {}
void append_u32(byte_buffer&, std::uint32_t) {}
void append_block(byte_buffer&, std::span<const std::uint8_t>) {}
void append_zeros(byte_buffer&, std::int32_t) {}
void patch_u16(byte_buffer&, std::int32_t, std::int32_t) {}
void patch_u32(byte_buffer&, std::int32_t, std::uint32_t) {}

}  // namespace ddm2it
