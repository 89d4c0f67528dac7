// Serialising a module into the bytes of an Impulse Tracker file.
#pragma once

#include <cstdint>
#include <string_view>

#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends `text` (up to its first zero byte, if any) as a field of exactly
// `width` bytes: shorter text is padded with zeros, text of `width` bytes is
// stored whole, longer text is cut to width - 1 bytes and a zero.
void append_text_field(byte_buffer& buffer, std::string_view text, std::int32_t width);

// The whole file for `source`. The module must be consistent: each count
// within its table, `orders` holding `order_count` entries and each sample's
// `data` holding its data; otherwise std::invalid_argument is thrown.
byte_buffer write_module(const module& source);

}  // namespace ddm2it
