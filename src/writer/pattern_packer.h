// Packing one pattern into the Impulse Tracker packed pattern format.
#pragma once

#include "common/result.h"
#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends the pattern's record (8-byte header, then the packed rows). Every
// channel's memories start empty, so nothing depends on an earlier pattern.
// Fails, leaving the buffer as it was, for a pattern with more than 64
// channels, negative sizes or fewer cells than rows x channels, and for one
// whose packed rows pass the 16-bit length field (at most 64 rows always fit).
checked pack_pattern(byte_buffer& buffer, const pattern& source);

}  // namespace ddm2it
