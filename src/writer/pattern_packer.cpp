#include "writer/pattern_packer.h"

namespace ddm2it {

void pack_pattern(byte_buffer&, const pattern&) {}

}  // namespace ddm2it
