// Packing one pattern into the Impulse Tracker packed pattern format.
#pragma once

#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends the pattern's record (8-byte header, then the packed rows).
void pack_pattern(byte_buffer& buffer, const pattern& source);

}  // namespace ddm2it
