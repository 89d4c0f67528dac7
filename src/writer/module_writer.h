// Serialising a module into the bytes of an Impulse Tracker file.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends `text` (up to its first zero byte, if any) as a field of exactly
// `width` bytes: shorter text is padded with zeros, text of `width` bytes is
// stored whole, longer text is cut to width - 1 bytes and a zero.
void append_text_field(byte_buffer& buffer, std::string_view text, std::int32_t width);

// The whole file for `source`. Fails, with nothing written, for a module
// that is not consistent (a count outside its table, a sample's `data` shorter
// than its data, a pattern outside the packed format) or whose file could
// pass 2 GiB, and for a pattern whose packed rows pass the 16-bit length
// field (only patterns of more than 64 rows can). Every module that the
// conversion makes with patterns of 64 rows is written; beyond that, only
// memory can run out.
result<byte_buffer> write_module(const module& source);

}  // namespace ddm2it
