// Packing one pattern into the Impulse Tracker packed pattern format.
#pragma once

#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends the pattern's record (8-byte header, then the packed rows). Every
// channel's memories start empty, so nothing depends on an earlier pattern.
// A pattern with more than 64 channels, negative sizes, fewer cells than
// rows x channels, or packed rows longer than the 16-bit length field throws
// std::invalid_argument.
void pack_pattern(byte_buffer& buffer, const pattern& source);

}  // namespace ddm2it
