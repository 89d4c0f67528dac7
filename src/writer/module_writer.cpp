#include "writer/module_writer.h"

namespace ddm2it {

void append_text_field(byte_buffer&, std::string_view, std::int32_t) {}
byte_buffer write_module(const module&) { return make_buffer(); }

}  // namespace ddm2it
